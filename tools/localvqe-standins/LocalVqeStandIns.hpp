#pragma once

#include <cstdint>
#include <filesystem>

namespace sonvale::standins {

// How a delay-line stand-in departs from a well-formed LocalVQE model, to exercise the checks a stream
// makes of its model.
enum class LocalVqeFlaw {
    none,
    noReference,        // no "ref" input
    referenceShape,     // "ref" holds as many samples as "mic" in another shape
    unpairedState,      // an "in_h" input without "out_h"
    noStates,           // no recurrent state at all
    halfPrecisionOutput // "enhanced" comes out as fp16
};

// A LocalVQE model of `samplesPerCall` samples that is a pure delay line: its state "hist" holds the
// last 256 microphone samples, and "enhanced" is that history followed by the block without its last
// 256 samples. A stream, which removes the model's 256-sample delay, therefore gives its input back
// exactly.
void writeDelayLineModel(const std::filesystem::path &folder, std::int64_t samplesPerCall,
                         LocalVqeFlaw flaw = LocalVqeFlaw::none);

// The LocalVQE repository with a delay line under every model file name, for each block size.
void writeLocalVqeStandInRepository(const std::filesystem::path &folder);

// The same file names with random-weight recurrent networks of about the real models' parameter counts
// (4.8 M and 1.3 M), for speed measurements: each 256-sample hop of microphone and reference goes
// through a projection, a GRU whose state "h" carries from call to call, and an output projection.
void writeLocalVqeRealSizeRepository(const std::filesystem::path &folder, std::uint32_t seed = 1);

// One such recurrent network of `samplesPerCall` samples and a GRU `hidden` wide (small ones for tests).
void writeRecurrentModel(const std::filesystem::path &folder, std::int64_t samplesPerCall, std::int64_t hidden,
                         std::uint32_t seed = 1);

// Multiply-adds ×2 of one real-size model call, for FLOP-rate figures.
double realSizeCallFlops(std::int64_t hidden, std::int64_t samplesPerCall);

// Hidden width of the real-size copy of a variant's model ("v1.3" or "v1.2").
std::int64_t realSizeHidden(bool largeVariant);

} // namespace sonvale::standins
