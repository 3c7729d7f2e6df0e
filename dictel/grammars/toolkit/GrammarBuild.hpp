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
// format, several at once within the cores the process may use and the memory the machine has.
// Returns the process's exit status; a bundled grammar without a source, or a failed build or check,
// names the grammar and ends the build without putting any grammar file in place.
int run_grammar_build(int argc, char **argv, const std::vector<GrammarSource> &sources);

} // namespace dictel::grammars
