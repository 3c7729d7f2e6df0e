// dictel-cases: runs case lists ("input => expected" per line) and reports every difference at once.
//
//   dictel-cases --lang <code> <list>...                     through the language's normalizer
//   dictel-cases --classifier <fst> --verbalizer <fst> [--post <fst>] [--joiner <text>] <list>...
//                                                            through a grammar pair, as a language would
//   dictel-cases --grammar <fst> <list>...                   through one grammar (class-level cases)
//   dictel-cases --engine itn <list>...                      spoken to written (nemo_normalize_sentence)
//   dictel-cases --engine rules <list>...                    written to spoken by the English rule engine
//                                                            (nemo_tn_normalize_sentence)
//
// With --print, every case is written back as "input => actual output" (and nothing is judged), so
// that two builds' outputs can be compared line by line (scripts/dictel-corpus-diff).
//
// Grammar files are in the transducer binary format, as dictel-grammar-build writes them. A text a
// single grammar rejects counts as the empty text. Exit status: 0 when every case passes, 1 when
// some differ, 2 on bad usage or unreadable input.
#include "CaseList.hpp"

#include "dictel/dictel.h"
#include "fst/Engine.hpp"
#include "fst/Transducer.hpp"
#include "fst/driver/Normalize.hpp"

#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using dictel::fst::Transducer;

struct Options {
    std::map<std::string, std::string> values; // option name without "--" -> value
    std::vector<std::string> lists;
    bool print = false;
};

Options parse_options(int argc, char **argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--", 0) != 0) {
            options.lists.push_back(argument);
            continue;
        }
        if (argument == "--print") {
            options.print = true;
            continue;
        }
        if (i + 1 == argc)
            throw std::invalid_argument(argument + " needs a value");
        options.values[argument.substr(2)] = argv[++i];
    }
    if (options.lists.empty())
        throw std::invalid_argument("no case list given");
    return options;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::shared_ptr<Transducer> read_grammar(const std::string &path) {
    std::shared_ptr<Transducer> grammar = Transducer::read(read_file(path));
    if (!grammar)
        throw std::runtime_error(path + " is not a grammar in the transducer binary format");
    return grammar;
}

// The library's answer, its buffer released; a failure names the text.
std::string taken(char *normalized, std::string_view text) {
    if (!normalized)
        throw std::runtime_error("the normalizer failed on: " + std::string(text));
    std::string out = normalized;
    nemo_free_string(normalized);
    return out;
}

std::string with_language(const std::string &language, std::string_view text) {
    return taken(nemo_tn_fst(std::string(text).c_str(), language.c_str()), text);
}

using SentenceFunction = char *(*)(const char *);

std::string through(SentenceFunction function, std::string_view text) {
    return taken(function(std::string(text).c_str()), text);
}

SentenceFunction engine_function(const std::string &engine) {
    if (engine == "itn")
        return nemo_normalize_sentence;
    if (engine == "rules")
        return nemo_tn_normalize_sentence;
    throw std::invalid_argument("--engine takes itn or rules");
}

std::function<std::string(std::string_view)> normalizer(const Options &options) {
    const auto &values = options.values;
    if (values.count("engine"))
        return [function = engine_function(values.at("engine"))](std::string_view text) {
            return through(function, text);
        };
    if (values.count("lang"))
        return [language = values.at("lang")](std::string_view text) { return with_language(language, text); };
    if (values.count("grammar"))
        return [grammar = read_grammar(values.at("grammar"))](std::string_view text) {
            return dictel::fst::engine::apply(*grammar, text).value_or("");
        };
    if (values.count("classifier") && values.count("verbalizer")) {
        auto classifier = read_grammar(values.at("classifier"));
        auto verbalizer = read_grammar(values.at("verbalizer"));
        auto post = values.count("post") ? read_grammar(values.at("post")) : nullptr;
        const std::string joiner = values.count("joiner") ? values.at("joiner") : " ";
        return [=](std::string_view text) {
            return dictel::fst::driver::normalize(*classifier, *verbalizer, post.get(), text, joiner);
        };
    }
    throw std::invalid_argument("give --lang, --engine, --grammar, or --classifier with --verbalizer");
}

// Every case of the lists as "input => actual output", in the lists' order.
int print_outputs(const Options &options, const std::function<std::string(std::string_view)> &normalize) {
    for (const auto &list : options.lists)
        for (const auto &entry : dictel::cases::parse_case_list(read_file(list)))
            std::cout << dictel::cases::escaped(entry.input) << " => " << dictel::cases::escaped(normalize(entry.input))
                      << "\n";
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    try {
        const Options options = parse_options(argc, argv);
        const auto normalize = normalizer(options);
        if (options.print)
            return print_outputs(options, normalize);
        std::size_t failed = 0, total = 0;
        for (const auto &list : options.lists) {
            const auto cases = dictel::cases::parse_case_list(read_file(list));
            const auto found = dictel::cases::differences(cases, normalize);
            if (!found.empty())
                std::cout << list << ":\n" << dictel::cases::report(found);
            failed += found.size();
            total += cases.size();
        }
        std::cout << (total - failed) << " of " << total << " cases pass\n";
        return failed == 0 ? 0 : 1;
    } catch (const std::exception &error) {
        std::cerr << "dictel-cases: " << error.what() << "\n";
        return 2;
    }
}
