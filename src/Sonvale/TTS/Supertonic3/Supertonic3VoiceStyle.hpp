#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sonvale {

// A loaded voice: the text-to-latent style matrix (style_ttl, [1, 50, 256]) and the duration style
// (style_dp, [1, 8, 16]), flattened row-major, with their dimensions as the file states them.
struct Supertonic3VoiceStyle {
    std::string name;
    std::vector<float> ttlValues;
    std::vector<std::int64_t> ttlDims;
    std::vector<float> dpValues;
    std::vector<std::int64_t> dpDims;

    // Reads a style file. A file that cannot be read or decoded is Supertonic3Error::voiceStyleLoadFailed
    // (the decoding case's text begins "decode: "); dimensions other than [1, 50, 256] and [1, 8, 16] are
    // voiceStyleShapeMismatch. The value count is not compared with the dimensions here: the synthesizer
    // refuses a style whose values do not fill its tensors. The name is the file's stem.
    static Supertonic3VoiceStyle load(const std::filesystem::path &file);
};

} // namespace sonvale
