/*
 * Loads a voice style in four steps: read the file, decode the JSON, check both tensors'
 * dimensions, flatten their nested data. Failures in the first three are raised as
 * Supertonic3Error, so a wrong shape is refused here, before a style object exists.
 */
#include "Sonvale/TTS/Supertonic3/Supertonic3VoiceStyle.hpp"

#include "Sonvale/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Sonvale/TTS/Supertonic3/Supertonic3VoiceStyleData.hpp"
#include "platform/core/WholeFile.hpp"

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace sonvale {
namespace {

// Two small tensors as JSON numbers: some 300 KB.
constexpr std::uintmax_t kMaxVoiceStyleBytes = 16u << 20;

// These shapes repeat the style token and dimension constants of Supertonic3Constants as literals,
// so the two places must be changed together.
const std::vector<std::int64_t> ttlShape{1, 50, 256};
const std::vector<std::int64_t> dpShape{1, 8, 16};

// Appends row after row, the last index running fastest. With rows of 256 values, element
// [0][2][3] lands at 2 * 256 + 3 = 515.
std::vector<float> flatten(const std::vector<std::vector<std::vector<float>>> &data) {
    std::vector<float> values;
    for (const auto &matrix : data)
        for (const auto &row : matrix)
            values.insert(values.end(), row.begin(), row.end());
    return values;
}

} // namespace

Supertonic3VoiceStyle Supertonic3VoiceStyle::load(const std::filesystem::path &file) {
    std::string text;
    try {
        text = ::platform::readWholeFile(file, kMaxVoiceStyleBytes);
    } catch (const std::exception &error) {
        throw Supertonic3Error::voiceStyleLoadFailed(file.string(), error.what());
    }
    Supertonic3VoiceStyleData data;
    try {
        data = Supertonic3VoiceStyleData::decode(text);
    } catch (const std::exception &error) {
        // The "decode: " prefix separates malformed content from a file that could not be read, as
        // both share one error code.
        throw Supertonic3Error::voiceStyleLoadFailed(file.string(), std::string("decode: ") + error.what());
    }
    if (data.styleTtl.dims != ttlShape)
        throw Supertonic3Error::voiceStyleShapeMismatch("style_ttl", ttlShape, data.styleTtl.dims);
    if (data.styleDp.dims != dpShape)
        throw Supertonic3Error::voiceStyleShapeMismatch("style_dp", dpShape, data.styleDp.dims);
    // The stem drops folder and extension, so "voice_styles/F1.json" yields "F1".
    return {file.stem().string(), flatten(data.styleTtl.data), data.styleTtl.dims, flatten(data.styleDp.data),
            data.styleDp.dims};
}

} // namespace sonvale
