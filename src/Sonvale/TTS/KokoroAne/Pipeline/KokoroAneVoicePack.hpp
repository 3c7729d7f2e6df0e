#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sonvale {

// One Kokoro voice: 510 style rows of 256 floats, row r being the style of an input of r + 1 phonemes.
// In a row the first 128 values are the timbre half and the last 128 the prosody half.
class KokoroAneVoicePack {
public:
    struct Slice {
        std::vector<float> styleS;
        std::vector<float> styleTimbre;
    };

    static constexpr std::size_t elementCount = 510 * 256;

    // Throws KokoroAneError::invalidVoicePack unless there are exactly 130,560 values.
    explicit KokoroAneVoicePack(std::vector<float> storage);

    // The binary form: the raw little-endian floats, row after row, 522,240 bytes.
    static KokoroAneVoicePack load(const std::filesystem::path &file);
    // The JSON form: an object whose keys "1" to "510" hold the rows as arrays of 256 numbers.
    static KokoroAneVoicePack load(std::string_view json);

    const std::vector<float> &storage() const noexcept { return storage_; }
    std::string binaryData() const;

    // The two halves of the row for an input of `length` phonemes (row length - 1, kept within the
    // table's rows).
    Slice slice(std::int64_t length) const;

private:
    std::vector<float> storage_;
};

} // namespace sonvale
