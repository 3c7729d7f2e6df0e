#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The bucketed v3 Kokoro model set as small stand-ins with the real feature names, element types and
// shapes, laid out as the v3 asset folders: "base" (the seven stage stand-ins, packaged or compiled as
// the published base set is), "fast" (fixed-shape text encoders "KokoroAlbert_32" and "_64", the
// flexible "KokoroSourceGenerator" and "native-source.json") and "decoder" (fixed-shape
// "KokoroDecoderPre_120" and "_200"). The chain speaks the stand-ins' pitches on both paths: the
// decoder passes the loudness curve on as "features" (zero past the real frames), and the generator
// turns "har" back into the harmonic source's waveform (magnitude times cosine and sine of the phase,
// then the inverse of the analysis basis as a stride-5 transposed convolution), scaled by that loudness.
namespace sonvale::platform::ml::writer {
class ModelWriter;
}

namespace sonvale::kokorostandins {

inline const std::vector<int> kV3AlbertBuckets{32, 64};
inline const std::vector<int> kV3DecoderBuckets{120, 200};

// "native-source.json": the fundamental alone with weight 10 (so a voiced stretch is tanh(sin φ)), no
// bias, and a periodic-Hann-windowed 20-point DFT basis (imaginary rows negative sines).
std::string nativeSourceJSON();

// Whether the published base set ships the stage of `stem` as a package (else compiled).
bool publishedAsPackage(const std::string &stem);

// One fixed-shape text encoder: "input_ids" and "attention_mask" [1, tokens] int32 to "bert_dur"
// [1, tokens, 768].
void writeAlbertBucket(const std::filesystem::path &bundle, int tokens);
// One fixed-shape decoder for `frames` frames.
void writeDecoderBucket(const std::filesystem::path &bundle, int frames);
void writeSourceGenerator(const std::filesystem::path &bundle);
// Adds `name` [1, N]: the waveform that the spectrum `har` [1, 22, F] (magnitudes, then phases) stands for.
void sourceWaveform(platform::ml::writer::ModelWriter &model, const std::string &har, const std::string &name);

// Writes "base", "fast" and "decoder" into `root`, the fast and decoder models as packages.
void writeV3StandIns(const std::filesystem::path &root);

} // namespace sonvale::kokorostandins
