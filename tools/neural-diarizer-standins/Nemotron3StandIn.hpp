#pragma once

#include <filesystem>
#include <vector>

namespace sonvale {
struct Nemotron3Config;
}

namespace sonvale::standins {

// The stand-in's chunk projection (1024 × 512, row-major, row r the weights of input feature r): for
// each of an encoder frame's eight mel frames it copies the mel bins of the low voice's band into the
// first 32 of that frame's 64 embedding values and the high voice's bins into the other 32.
std::vector<float> nemotron3StandInProjection();

// A Nemotron 3 bundle of the configuration's sizes, monolithic or split as the configuration says, under
// which each tone voice of ToneVoices is one speaker slot: slot 0 the low voice, slot 1 the high voice,
// the other six silent. Every embedding is the projection of its encoder frame's mel frames, so the
// cache and FIFO frames sent back are scored like the chunk's own; each 10 ms row reads the loudest bin
// of each band in its own mel frame, each 80 ms row the mean of its eight 10 ms levels. The monolithic
// graph projects the chunk itself (mel frames past "chunk_lengths" are never heard) and packs cache,
// FIFO and chunk rows without gaps; the split graph reads the packed rows that "output_mask" marks.
void writeNemotron3StandIn(const Nemotron3Config &config, const std::filesystem::path &bundle);

// A random-weight monolithic network at the published model's scale for the configuration: the
// Sortformer-sized encoder (8× convolutional subsampling, 17 FastConformer layers of width 512, 18
// transformer layers of width 192) with 8 sigmoid outputs per frame, its 80 ms rows repeated for the
// 10 ms output. For speed measurements only. Returns the dense floating-point operations of one chunk.
double writeRealSizeNemotron3(const Nemotron3Config &config, const std::filesystem::path &bundle);

// The Nemotron 3 repository as a hub serves it: the side files at its root and, for the stand-in, the
// `fast` and `fast32-split` bundles; for real size, the `ultraLow` and `offline` monolithic bundles.
void writeNemotron3Repository(const std::filesystem::path &folder, bool realSize = false);

} // namespace sonvale::standins
