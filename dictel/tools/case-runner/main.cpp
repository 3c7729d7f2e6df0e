// dictel-cases: runs case lists ("input => expected" per line) and reports every difference at once.
//
//   dictel-cases --lang <code> <list>...                     through the language's normalizer
//   dictel-cases --classifier <fst> --verbalizer <fst> [--post <fst>] [--joiner <text>] <list>...
//                                                            through a grammar pair, as a language would
//   dictel-cases --grammar <fst> <list>...                   through one grammar (class-level cases)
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
};

Options parse_options(int argc, char **argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--", 0) != 0) {
            options.lists.push_back(argument);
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

std::string with_language(const std::string &language, std::string_view text) {
    char *normalized = nemo_tn_fst(std::string(text).c_str(), language.c_str());
    if (!normalized)
        throw std::runtime_error("the normalizer failed on: " + std::string(text));
    std::string out = normalized;
    nemo_free_string(normalized);
    return out;
}

std::function<std::string(std::string_view)> normalizer(const Options &options) {
    const auto &values = options.values;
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
    throw std::invalid_argument("give --lang, --grammar, or --classifier with --verbalizer");
}

} // namespace

int main(int argc, char **argv) {
    try {
        const Options options = parse_options(argc, argv);
        const auto normalize = normalizer(options);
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
