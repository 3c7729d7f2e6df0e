#pragma once

#include "Fst.hpp"
#include "fst/GrammarId.hpp"

#include <filesystem>
#include <functional>
#include <vector>

namespace dictel::grammars {

// One authored grammar: its place among the bundled ones and how to build it from the grammar
// source folder (where each language keeps its tables under <lang>/data/).
struct GrammarSource {
    fst::GrammarId id;
    std::function<Fst(const std::filesystem::path &source_folder)> build;
};

// dictel-grammar-build <grammar source folder> <out folder>: builds every authored grammar, sorts
// its arcs, checks it and writes it as <out folder>/<grammar file name> in the transducer binary
// format. Returns the process's exit status; a bundled grammar without a source, or a failed check,
// names the grammar and ends the build before any file is written.
int run_grammar_build(int argc, char **argv, const std::vector<GrammarSource> &sources);

} // namespace dictel::grammars
