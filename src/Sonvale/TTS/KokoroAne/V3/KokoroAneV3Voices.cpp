// The voices of the v3 back-end: name checks, local copies, downloads and the English JSON conversion.
#include "Sonvale/Shared/Download/ModelStoreLock.hpp"
#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneFileWriting.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneError.hpp"
#include "Sonvale/TTS/KokoroAne/V3/KokoroAneV3Assets.hpp"
#include "platform/core/JsonReader.hpp"
#include "platform/core/MappedFile.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace sonvale::KokoroAneV3Assets {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// A converted voice is 510 rows of 256 four-byte floats, 522240 bytes in all, and `validVoiceData`
// then requires that size to equal `voiceFileBytes`.
constexpr int kRows = 510;
constexpr std::size_t kRowValues = 256;

// An empty list means the variant has no voices here; `validateVoice` reports that as an
// unsupported language.
std::vector<std::string_view> namePrefixes(KokoroAneVariant variant) {
    switch (variant.value()) {
    case KokoroAneVariant::english:
        return {"af_", "am_", "bf_", "bm_"};
    case KokoroAneVariant::mandarin:
        return {"zf_", "zm_"};
    case KokoroAneVariant::japanese:
        return {"jf_", "jm_"};
    default:
        return {};
    }
}

// The name becomes part of file and remote paths, so slashes, dots and upper-case letters are
// refused.
bool isVoiceNameByte(char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '_';
}

std::string remoteVoicePath(std::string_view name, KokoroAneVariant variant) {
    const std::string file(name);
    if (variant == KokoroAneVariant::mandarin)
        return "ANE-zh/voices/" + file + ".bin";
    if (variant == KokoroAneVariant::japanese)
        return "ANE-ja/voices/" + file + ".bin";
    // Among English voices only "af_heart" is fetched as binary. The ".json" ending of the others
    // is what makes `ensureVoice` convert them.
    return name == "af_heart" ? "ANE/" + file + ".bin" : "voices/" + file + ".json";
}

// A file that cannot be mapped counts as invalid and raises no error, so `ensureVoice` moves on to
// the next place or the download.
bool validLocalVoice(const fs::path &file) {
    try {
        const platform::MappedFile mapped(file);
        return validVoiceData(mapped.bytes());
    } catch (const std::exception &) {
        return false;
    }
}

// Shifting fixes the byte order whatever the machine: 1.0, with bits 0x3F800000, is written as 00
// 00 80 3F.
void appendLittleEndian(std::string &out, float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((bits >> shift) & 0xFFu));
}

} // namespace

void validateVoice(std::string_view name, KokoroAneVariant variant) {
    const auto prefixes = namePrefixes(variant);
    if (prefixes.empty())
        throw KokoroAneError::invalidVoicePack("Unsupported ANE-v3 language");
    // Both tests must hold: for English, "am_x1" passes, "zf_x1" fails on the prefix and "am_X1"
    // on the capital letter.
    const bool offered = std::any_of(prefixes.begin(), prefixes.end(),
                                     [&](std::string_view prefix) { return name.starts_with(prefix); }) &&
                         std::all_of(name.begin(), name.end(), isVoiceNameByte);
    if (!offered)
        throw KokoroAneError::invalidVoicePack("Voice '" + std::string(name) + "' does not belong to " +
                                               std::string(variant.rawValue()));
}

bool validVoiceData(std::string_view bytes) {
    if (bytes.size() != voiceFileBytes)
        return false;
    for (std::size_t offset = 0; offset < bytes.size(); offset += 4) {
        // The exponent sits in bits 23…30: byte 3 holds its top seven bits, byte 2 its lowest.
        const auto high = static_cast<unsigned char>(bytes[offset + 3]);
        const auto low = static_cast<unsigned char>(bytes[offset + 2]);
        // An exponent of all ones means infinity or NaN. Positive infinity is 0x7F800000, so byte
        // 3 is 0x7F and byte 2 is 0x80; masking the top bit of byte 3 catches negative values too.
        if ((high & 0x7Fu) == 0x7Fu && (low & 0x80u) != 0)
            return false;
    }
    return true;
}

std::string decodeEnglishVoice(std::string_view json) {
    const Json root = ::platform::parseJsonText(json);
    if (!root.is_object())
        throw ::platform::JsonReadError("an English voice is a JSON object of rows");
    // Checked for the whole object before any row is read, so the conversion below can call `size`
    // and `get` on known arrays of numbers.
    for (const auto &[key, row] : root.items())
        if (!row.is_array() || !std::all_of(row.begin(), row.end(), [](const Json &v) { return v.is_number(); }))
            throw ::platform::JsonReadError("row \"" + key + "\" of an English voice is not an array of numbers");

    std::string out;
    out.reserve(voiceFileBytes);
    // Rows are looked up by the keys "1" to "510" and written in numeric order, since the order of
    // keys in the object does not follow the numbers.
    for (int n = 1; n <= kRows; ++n) {
        const auto row = root.find(std::to_string(n));
        bool valid = row != root.end() && row->size() == kRowValues;
        for (std::size_t i = 0; valid && i < kRowValues; ++i) {
            // The test comes after the cast because a number such as 1e39 is finite as a double
            // but not as a float.
            const auto value = static_cast<float>((*row)[i].get<double>());
            valid = std::isfinite(value);
            appendLittleEndian(out, value);
        }
        if (!valid)
            throw KokoroAneError::invalidVoicePack("Invalid English voice row " + std::to_string(n));
    }
    return out;
}

fs::path ensureVoice(std::string_view name, KokoroAneVariant variant, const fs::path &root,
                     const platform::CancellationToken &cancellation) {
    // Must come first, as the name is joined into paths right below.
    validateVoice(name, variant);
    const std::string fileName = std::string(name) + ".bin";
    for (const fs::path &local : {root / fileName, root / "voices" / fileName})
        if (validLocalVoice(local))
            return local;

    const std::string remote = remoteVoicePath(name, variant);
    // Download, conversion and check finish before the store lock is taken, so other writers do
    // not wait for the network and bad data never reaches the folder.
    std::string bytes = fetch(remote, pins().baseRevision, cancellation);
    if (remote.ends_with(".json"))
        bytes = decodeEnglishVoice(bytes);
    if (!validVoiceData(bytes))
        throw KokoroAneError::invalidVoicePack("Invalid downloaded voice size");
    const fs::path installed = root / "voices" / fileName;
    // Written under the store lock of the root, which every write there takes.
    const ModelStoreLock lock(root, cancellation);
    lock.requireLocked();
    fs::create_directories(root / "voices");
    kokoro_ane::writeFileAtomically(lock, installed, bytes);
    return installed;
}

} // namespace sonvale::KokoroAneV3Assets
