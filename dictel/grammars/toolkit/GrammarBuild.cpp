#include "GrammarBuild.hpp"

#include "Builders.hpp"
#include "Export.hpp"
#include "GrammarChecks.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace dictel::grammars {

namespace {

namespace gw = grammar_writer;

gw::TransducerBinary built(const GrammarSource &source, const std::filesystem::path &source_folder) {
    Fst fst = source.build(source_folder);
    sort_by_input(fst);
    return to_binary(fst);
}

gw::TransducerBinary built_or_named_failure(const GrammarSource &source, const std::filesystem::path &source_folder) {
    try {
        return built(source, source_folder);
    } catch (const std::exception &error) {
        throw std::runtime_error("grammar " + std::string(fst::grammar_file_name(source.id)) + ": " + error.what());
    }
}

// Every source built, each on its own and as many at once as the machine has cores: a grammar's bytes
// depend only on its source, so the result is the same as one after the other. The first failure in
// source order is thrown.
std::map<fst::GrammarId, gw::TransducerBinary> built_all(const std::vector<GrammarSource> &sources,
                                                         const std::filesystem::path &source_folder) {
    std::vector<std::optional<gw::TransducerBinary>> results(sources.size());
    std::vector<std::exception_ptr> failures(sources.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t index; (index = next++) < sources.size();) {
            try {
                results[index] = built_or_named_failure(sources[index], source_folder);
            } catch (...) {
                failures[index] = std::current_exception();
            }
        }
    };
    const std::size_t workers =
        std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, std::max<std::size_t>(sources.size(), 1));
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < workers; ++i)
        threads.emplace_back(work);
    work();
    for (auto &thread : threads)
        thread.join();
    std::map<fst::GrammarId, gw::TransducerBinary> grammars;
    for (std::size_t index = 0; index < sources.size(); ++index) {
        if (failures[index])
            std::rethrow_exception(failures[index]);
        grammars[sources[index].id] = std::move(*results[index]);
    }
    return grammars;
}

void write_file(const std::filesystem::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace

int run_grammar_build(int argc, char **argv, const std::vector<GrammarSource> &sources) {
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " <grammar source folder> <out folder>\n";
        return 2;
    }
    const std::filesystem::path source_folder = argv[1];
    const std::filesystem::path out_folder = argv[2];
    try {
        const auto grammars = built_all(sources, source_folder);
        for (std::size_t index = 0; index < fst::grammar_count; ++index) {
            const auto id = static_cast<fst::GrammarId>(index);
            if (!grammars.count(id))
                throw std::runtime_error("grammar " + std::string(fst::grammar_file_name(id)) +
                                         ": no source builds it");
            gw::check_grammar(fst::grammar_file_name(id), grammars.at(id));
        }
        std::filesystem::create_directories(out_folder);
        for (const auto &[id, grammar] : grammars)
            write_file(out_folder / fst::grammar_file_name(id), grammar.bytes());
    } catch (const std::exception &error) {
        std::cerr << argv[0] << ": " << error.what() << "\n";
        return 1;
    }
    return 0;
}

} // namespace dictel::grammars
