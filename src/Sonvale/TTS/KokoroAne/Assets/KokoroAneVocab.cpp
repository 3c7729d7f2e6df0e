/*
 * Turns phoneme text into the token ids of the model, using a table read from a JSON object of
 * characters and integers. Loading filters the entries, and the constructor stores them under
 * their canonically composed form; lookups compose their argument the same way, so both sides must
 * keep using that form. Encoding puts the known ids between a start and an end token. Lookups do
 * not change the table.
 */
#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneVocab.hpp"

#include "Sonvale/TTS/KokoroAne/KokoroAneConstants.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneError.hpp"
#include "platform/core/JsonReader.hpp"
#include "platform/core/RegularFile.hpp"
#include "platform/text/Unicode.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>

namespace sonvale {

namespace {

using nlohmann::json;
namespace text = platform::text;

// A phoneme set of some hundred entries: a few kilobytes.
constexpr std::uintmax_t kMaxVocabBytes = 4u << 20;

// The id a member's value stands for, when it is a JSON integer that fits 32 signed bits.
std::optional<std::int32_t> idOf(const json &value) {
    // Must come first, because is_number_integer is also true for unsigned values:
    // 18446744073709551615 read as a signed number would become -1 and pass the range test below.
    if (value.is_number_unsigned()) {
        const auto id = value.get<std::uint64_t>();
        if (id > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
            return std::nullopt;
        return static_cast<std::int32_t>(id);
    }
    if (value.is_number_integer()) {
        const auto id = value.get<std::int64_t>();
        if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max())
            return std::nullopt;
        return static_cast<std::int32_t>(id);
    }
    // Fractions, strings and other kinds have no id; even 3.0 is refused, being stored as a
    // floating-point number.
    return std::nullopt;
}

} // namespace

// Two keys that differ only in composition fall together here, and the one visited later wins, so
// the table can be smaller than the given map.
KokoroAneVocab::KokoroAneVocab(const Map &map) {
    map_.reserve(map.size());
    for (const auto &[phoneme, id] : map)
        map_.insert_or_assign(text::canonicallyComposed(phoneme), id);
}

KokoroAneVocab KokoroAneVocab::load(const std::filesystem::path &file) {
    // An absent file has its own error; the failures handled below are reported as
    // vocabParseFailed with the path and a reason.
    if (std::error_code ignored; !std::filesystem::exists(file, ignored))
        throw KokoroAneError::vocabMissing(file);
    std::string text;
    try {
        text = ::platform::readRegularFile(file, kMaxVocabBytes);
    } catch (const ::platform::FileReadError &error) {
        throw KokoroAneError::vocabParseFailed(file, error.what());
    }
    json root;
    try {
        root = ::platform::parseJson(text, ::platform::JsonLimits{}.maxDepth, "the file");
    } catch (const ::platform::JsonReadError &error) {
        throw KokoroAneError::vocabParseFailed(file, error.what());
    }
    if (!root.is_object())
        throw KokoroAneError::vocabParseFailed(file, "expected top-level JSON object");
    Map map;
    for (const auto &[name, value] : root.items()) {
        // Unusable entries are skipped without failing the load: {"a": 5, "ab": 6, "c": 1.5} keeps
        // only "a" with 5.
        const auto id = idOf(value);
        if (id && text::charactersAsWritten(name).size() == 1)
            map.emplace(name, *id);
    }
    // Every phoneme would be dropped, and every sentence would come out as silence.
    if (map.empty())
        throw KokoroAneError::vocabParseFailed(file, "holds no phoneme entries");
    return KokoroAneVocab(map);
}

// Counts Unicode scalars, not bytes: "ə" takes two bytes in UTF-8 but counts as 1.
std::int64_t KokoroAneVocab::phonemeLength(std::string_view phonemes) {
    return static_cast<std::int64_t>(text::unicodeScalars(phonemes).size());
}

std::optional<std::int32_t> KokoroAneVocab::id(std::string_view character) const {
    const auto found = map_.find(text::canonicallyComposed(character));
    if (found == map_.end())
        return std::nullopt;
    return found->second;
}

std::vector<std::int32_t> KokoroAneVocab::encode(std::string_view phonemes) const {
    const std::vector<std::string> scalars = text::scalarsAsWritten(phonemes);
    const auto count = static_cast<std::int64_t>(scalars.size());
    // The limit applies to the input before unknown scalars are dropped and leaves out the two
    // added tokens, so the result can hold up to maxPhonemeLength + 2 ids.
    if (count > KokoroAneConstants::maxPhonemeLength)
        throw KokoroAneError::phonemeSequenceTooLong(count);
    std::vector<std::int32_t> ids;
    ids.reserve(scalars.size() + 2);
    ids.push_back(KokoroAneConstants::bosTokenId);
    // Scalars without an entry are dropped silently: with only "a" as 5 and "c" as 7, "abc" gives
    // start, 5, 7, end. Empty input gives just start and end.
    for (const std::string &scalar : scalars) {
        const auto found = map_.find(text::canonicallyComposed(scalar));
        if (found != map_.end())
            ids.push_back(found->second);
    }
    ids.push_back(KokoroAneConstants::eosTokenId);
    return ids;
}

} // namespace sonvale
