#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sonvale {

// The phoneme vocabulary of the Kokoro models: phoneme character -> input id, and the encoder that
// turns a phoneme string into the ids of one model input. Keys are kept canonically composed, so a
// look-up finds a key whatever canonically equivalent spelling either side uses.
class KokoroAneVocab {
public:
    using Map = std::unordered_map<std::string, std::int32_t>;

    explicit KokoroAneVocab(const Map &map);

    // Reads "vocab.json": a JSON object from phoneme to id. Members whose name is not exactly one
    // character or whose value is not a JSON integer within the 32-bit signed range are skipped.
    // Throws KokoroAneError: vocabMissing, or vocabParseFailed for an item that is no regular file, a
    // file too large, empty or not JSON, and a non-object top level.
    static KokoroAneVocab load(const std::filesystem::path &file);

    // The number of Unicode scalars of the text: what encode() and the chunker count.
    static std::int64_t phonemeLength(std::string_view phonemes);

    const Map &map() const noexcept { return map_; }
    // The id of one phoneme character, or none when the vocabulary lacks it.
    std::optional<std::int32_t> id(std::string_view character) const;

    // 0, the id of each scalar found in the vocabulary (unknown scalars are dropped), 0. Throws
    // KokoroAneError::phonemeSequenceTooLong for more than 510 scalars.
    std::vector<std::int32_t> encode(std::string_view phonemes) const;

private:
    Map map_;
};

} // namespace sonvale
