#include "GrammarBuild.hpp"

#include "Builders.hpp"
#include "Export.hpp"
#include "GrammarChecks.hpp"

#include <fstream>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>

namespace dictel::grammars {

namespace {

namespace gw = grammar_writer;

gw::TransducerBinary built(const GrammarSource &source, const std::filesystem::path &source_folder) {
    Fst fst = source.build(source_folder);
    sort_by_input(fst);
    return to_binary(fst);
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
        std::map<fst::GrammarId, gw::TransducerBinary> grammars;
        for (const auto &source : sources) {
            try {
                grammars[source.id] = built(source, source_folder);
            } catch (const std::exception &error) {
                throw std::runtime_error("grammar " + std::string(fst::grammar_file_name(source.id)) + ": " +
                                         error.what());
            }
        }
        std::filesystem::create_directories(out_folder);
        for (std::size_t index = 0; index < fst::grammar_count; ++index) {
            const auto id = static_cast<fst::GrammarId>(index);
            const auto name = fst::grammar_file_name(id);
            const auto found = grammars.find(id);
            const gw::TransducerBinary grammar =
                found != grammars.end() ? found->second : gw::TransducerBinary::accept_nothing();
            gw::check_grammar(name, grammar);
            write_file(out_folder / name, grammar.bytes());
        }
    } catch (const std::exception &error) {
        std::cerr << argv[0] << ": " << error.what() << "\n";
        return 1;
    }
    return 0;
}

} // namespace dictel::grammars
