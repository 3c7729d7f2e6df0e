// dictel-grammar-build <grammar source folder> <out folder>: writes the bundled grammars.
#include "AuthoredGrammars.hpp"

int main(int argc, char **argv) {
    return dictel::grammars::run_grammar_build(argc, argv, dictel::grammars::authored_grammars());
}
