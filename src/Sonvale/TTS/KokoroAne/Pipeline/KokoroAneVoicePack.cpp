/*
 * Reads a voice from its binary or JSON form, holds it as one flat table of floats, and cuts out
 * the style for a given input length. Both loaders gather the values, refuse non-finite ones with
 * a message naming the source, and pass the table to the constructor, which checks the size. A
 * constructed pack therefore has the full element count and finite values, which slice relies on
 * when it computes its offsets.
 */
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.hpp"

#include "Sonvale/TTS/KokoroAne/KokoroAneConstants.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneError.hpp"
#include "platform/core/JsonReader.hpp"
#include "platform/core/NumberFormat.hpp"
#include "platform/core/RegularFile.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace sonvale {

namespace {

using nlohmann::json;

// The file's bytes are copied into floats and back without swapping, so a big-endian build must
// not compile.
static_assert(std::endian::native == std::endian::little, "voice files hold little-endian floats");

constexpr auto kRows = KokoroAneConstants::voicePackRows;
constexpr auto kColumns = KokoroAneConstants::voicePackCols;
constexpr std::size_t kHalf = static_cast<std::size_t>(kColumns / 2);

// Appends the row under `key` when it is an array of exactly 256 numbers.
bool appendRow(const json &root, const std::string &key, std::vector<float> &values) {
    // Shape and element types are checked before anything is appended, so a refused row leaves the
    // values untouched.
    const auto row = root.find(key);
    if (row == root.end() || !row->is_array() || row->size() != static_cast<std::size_t>(kColumns))
        return false;
    if (!std::all_of(row->begin(), row->end(), [](const json &value) { return value.is_number(); }))
        return false;
    for (const json &value : *row) {
        // A number beyond the float range (1e39) becomes infinite, and is refused with the rest.
        const double number = value.get<double>();
        values.push_back(std::abs(number) <= std::numeric_limits<float>::max()
                             ? static_cast<float>(number)
                             : std::numeric_limits<float>::infinity());
    }
    return true;
}

// A NaN or infinite style value would turn every sample of the audio into NaN.
void requireFinite(const std::vector<float> &values, const std::string &source) {
    const auto nonFinite =
        std::find_if(values.begin(), values.end(), [](float value) { return !std::isfinite(value); });
    if (nonFinite != values.end())
        throw KokoroAneError::invalidVoicePack(source + " holds " + platform::formatFixed(*nonFinite, 1) +
                                               " at element " + std::to_string(nonFinite - values.begin()));
}

} // namespace

// The size is checked before the contents, so a table of the wrong length is reported by its
// count.
KokoroAneVoicePack::KokoroAneVoicePack(std::vector<float> storage) : storage_(std::move(storage)) {
    if (storage_.size() != elementCount)
        throw KokoroAneError::invalidVoicePack("expected " + std::to_string(elementCount) + " fp32 elements, got " +
                                               std::to_string(storage_.size()));
    requireFinite(storage_, "the style table");
}

KokoroAneVoicePack KokoroAneVoicePack::load(const std::filesystem::path &file) {
    // The error code overload does not throw; a path whose status cannot be read counts as
    // missing.
    if (std::error_code ignored; !std::filesystem::exists(file, ignored))
        throw KokoroAneError::voicePackMissing(file);
    std::string bytes;
    try {
        // A little more than a whole pack, so that a larger file is reported by its element count.
        bytes = ::platform::readRegularFile(file, elementCount * sizeof(float) + sizeof(float));
    } catch (const ::platform::FileReadError &error) {
        throw KokoroAneError::invalidVoicePack(error.what());
    }
    // Without this check, 522,242 bytes would round down to 130,560 floats, and the copy below
    // would write two bytes past the end of the vector.
    if (bytes.size() % sizeof(float) != 0)
        throw KokoroAneError::invalidVoicePack("file size " + std::to_string(bytes.size()) +
                                               " is not a multiple of sizeof(Float)=" + std::to_string(sizeof(float)));
    std::vector<float> values(bytes.size() / sizeof(float));
    if (!values.empty())
        std::memcpy(values.data(), bytes.data(), bytes.size());
    // Checked here as well as in the constructor, so that the message names the file.
    requireFinite(values, file.filename().string());
    return KokoroAneVoicePack(std::move(values));
}

KokoroAneVoicePack KokoroAneVoicePack::load(std::string_view text) {
    const json root = ::platform::parseJsonText(text);
    if (!root.is_object())
        throw KokoroAneError::invalidVoicePack("JSON voice pack is not an object");
    std::vector<float> values;
    values.reserve(elementCount);
    // Rows are looked up by number, so their order in the JSON does not matter, and other keys are
    // ignored.
    for (std::int64_t key = 1; key <= kRows; ++key)
        if (!appendRow(root, std::to_string(key), values))
            throw KokoroAneError::invalidVoicePack("JSON voice pack row " + std::to_string(key) + " missing or not " +
                                                   std::to_string(kColumns) + " numbers");
    requireFinite(values, "the JSON voice pack");
    return KokoroAneVoicePack(std::move(values));
}

// The inverse of the file loader: the bytes returned here, saved to a file, load back as the same
// table.
std::string KokoroAneVoicePack::binaryData() const {
    std::string bytes(storage_.size() * sizeof(float), '\0');
    std::memcpy(bytes.data(), storage_.data(), bytes.size());
    return bytes;
}

// Lengths of 1 or less use the first row and lengths above the row count use the last. Length 3
// gives row 2, which starts at element 512: the timbre half is 512 to 639 and the prosody half,
// styleS, is 640 to 767.
KokoroAneVoicePack::Slice KokoroAneVoicePack::slice(std::int64_t length) const {
    // Clamped before subtracting, so that no length can overflow.
    const std::int64_t row = std::clamp<std::int64_t>(length, 1, kRows) - 1;
    const auto begin = storage_.begin() + row * kColumns;
    const auto half = static_cast<std::ptrdiff_t>(kHalf);
    return {std::vector<float>(begin + half, begin + 2 * half), std::vector<float>(begin, begin + half)};
}

} // namespace sonvale
