#pragma once

#include <cstdint>
#include <filesystem>

namespace sonvale::standins {

// Small option chooser models whose choice can be predicted: the logit of option i is
// -|bytes(option i) - bytes(context)| (bytes = non-padding identifiers), and the probabilities are the
// softmax over the live options with exact zeros in the padded slots. The faulty variants keep that
// network and break one thing each.
enum class QuorvelVariant {
    contract,     // fits the contract
    nanLogits,    // every logit is NaN
    paddedMass,   // padded slots get probability 0.01
    fourthInput,  // an extra Int32 input "option_count"
    floatContext, // context_ids is Float32
};

// A compiled folder (.mlmodelc).
void writeQuorvelModel(const std::filesystem::path &folder, QuorvelVariant variant = QuorvelVariant::contract);
// The same network as a source package (.mlpackage).
void writeQuorvelPackage(const std::filesystem::path &folder, QuorvelVariant variant = QuorvelVariant::contract);

// A byte-level network of the production model's size and shape of work, with random weights, for the
// benchmark: a byte embedding, residual feed-forward blocks over all 224 + 32 × 96 byte positions as one
// matrix, mean pooling per text, and a bilinear score of each option against the context, masked like the
// stand-in. Returns its parameter count.
std::int64_t writeRealSizeQuorvelModel(const std::filesystem::path &folder, std::uint32_t seed = 7);
// Floating-point operations of one prediction of that network (multiply and add counted apart).
double realSizeQuorvelFlops();

} // namespace sonvale::standins
