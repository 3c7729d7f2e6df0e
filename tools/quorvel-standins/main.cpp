// Writes the stand-in option chooser models: quorvel-standins <folder>
#include "quorvel-standins/QuorvelStandIns.hpp"

#include <iostream>

// Writes the contract model in both formats, then each faulty variant as a compiled folder.
// Returns 2 for a wrong argument count and 1 when a writer throws.
int main(int argc, char **argv) {
    if (argc != 2) {
        std::cerr << "usage: quorvel-standins <folder>\n";
        return 2;
    }
    using sonvale::standins::QuorvelVariant;
    const std::filesystem::path folder = argv[1];
    try {
        // The models are written one after another, so an exception skips the remaining ones and
        // leaves those already written in the folder.
        sonvale::standins::writeQuorvelModel(folder / "quorvel_fp16_options32.mlmodelc");
        sonvale::standins::writeQuorvelPackage(folder / "quorvel_fp16_options32.mlpackage");
        sonvale::standins::writeQuorvelModel(folder / "nan_logits.mlmodelc", QuorvelVariant::nanLogits);
        sonvale::standins::writeQuorvelModel(folder / "padded_mass.mlmodelc", QuorvelVariant::paddedMass);
        sonvale::standins::writeQuorvelModel(folder / "fourth_input.mlmodelc", QuorvelVariant::fourthInput);
        sonvale::standins::writeQuorvelModel(folder / "float_context.mlmodelc", QuorvelVariant::floatContext);
    } catch (const std::exception &error) {
        std::cerr << "quorvel-standins: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
