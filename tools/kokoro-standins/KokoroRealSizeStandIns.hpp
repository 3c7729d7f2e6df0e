#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

// Random-weight copies of the Kokoro models at their real sizes (about 82 M parameters), for speed
// measurements. Each one does the work of its real counterpart, layer for layer at the real widths (text
// encoder weights shared across its layers, recurrent layers, style-conditioned normalizations, residual
// convolution stacks, the generator's two upsamplings by 10 and 6 joined by the harmonic source, and its
// inverse transform), and passes the arrays the real one passes
// (d of 640 values per token, t_en of 512 rows, en of 640 and asr of 512 rows per frame, decoder features
// of 512 rows at two values per frame). The outputs the chain steers by still come from the stand-ins'
// sound table: the durations, the first two rows of d, the pitch and loudness curves and the audio are
// those of the small stand-ins, plus zero times the random network's result. So a text gives the same
// number of frames and samples at both sizes.
namespace sonvale::kokorostandins {

// Dense floating-point operations of one prediction (two per multiply-add of the matrix products and
// convolutions), by its token and frame counts.
struct RealSizeFlops {
    double fixed = 0;
    double perToken = 0;
    double perTokenSquared = 0;
    double perFrame = 0;
    double perTokenFrame = 0;

    double at(std::int64_t tokens, std::int64_t frames) const;
};

// Sizes of the real models.
struct KokoroRealSize {
    static constexpr std::int64_t symbols = 178;
    static constexpr std::int64_t embedding = 128;
    static constexpr std::int64_t albertWidth = 768;
    static constexpr std::int64_t albertHeads = 12;
    static constexpr std::int64_t albertFeedForward = 2048;
    static constexpr std::int64_t albertLayers = 12;
    static constexpr std::int64_t width = 512;
    static constexpr std::int64_t style = 128;
    static constexpr std::int64_t decoderWidth = 1024;
    static constexpr std::int64_t generatorWidth = 512;
    static constexpr std::int64_t spectralRows = 22;
};

// Writes the seven stages of the staged chain into `folder`, as packages where `packaged` says so for the
// stem and otherwise compiled, and returns their FLOPs by stem.
std::map<std::string, RealSizeFlops> writeRealSizeStages(const std::filesystem::path &folder,
                                                         const std::function<bool(const std::string &)> &packaged);

// Writes the v3 set into `root` as "base", "fast" and "decoder", laid out as writeV3StandIns lays out the
// stand-ins (the same buckets), and returns the FLOPs by model key of the v3 pipeline ("Albert",
// "Albert_64", "Decoder_120", "SourceGenerator", …).
std::map<std::string, RealSizeFlops> writeRealSizeV3(const std::filesystem::path &root);

// Writes "ANE" (the stages, "vocab.json", the voices "af_heart" and "af_bella"), "ANE-v3" (the v3 set) and
// "flops.json" (each model's FLOPs, under "ANE" and "ANE-v3") into `folder`.
void writeRealSizeRepository(const std::filesystem::path &folder);

} // namespace sonvale::kokorostandins
