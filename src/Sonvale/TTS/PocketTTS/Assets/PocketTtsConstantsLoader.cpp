/*
 * Turns the raw files of a language pack into checked in-memory tables, a tokenizer and voice
 * caches. The flat float files share one reader and differ in how their length is tested, while a
 * voice goes from a mapped file through a header parser to per-layer copies. The parser bounds
 * each tensor against the file before any tensor bytes are sliced, and the slicing code depends on
 * that order. Failed checks surface as LoadError. The functions share no mutable state, and a
 * loaded voice copies its values, so it outlives the mapping it came from.
 */
#include "Sonvale/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "platform/core/JsonReader.hpp"
#include "platform/core/MappedFile.hpp"
#include "platform/core/WholeFile.hpp"
#include "platform/text/CharacterProperties.hpp"
#include "platform/text/Unicode.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <system_error>

namespace sonvale {
namespace {

using LoadError = PocketTtsConstantsLoader::LoadError;
namespace fs = std::filesystem;

// Header lengths are unsigned in the file while LoadError reports signed numbers, so this is the
// largest length that can be carried over unchanged.
constexpr std::int64_t intMax = std::numeric_limits<std::int64_t>::max();
constexpr std::size_t headerLengthBytes = 8;
constexpr std::string_view layerPrefix = "transformer.layers.";
constexpr std::string_view cacheSuffix = "self_attn/cache";
constexpr std::string_view offsetSuffix = "self_attn/offset";
// Together with a leading 2 and 1 and a free third dimension, these two fix the accepted cache
// shape, for example [2, 1, 512, 16, 64].
constexpr std::int64_t cacheHeads = 16;
constexpr std::int64_t cacheHeadDim = 64;

const AppLogger &pocketTtsConstantsLoaderLogger() {
    static const AppLogger instance("PocketTtsConstantsLoader");
    return instance;
}

// Quotes inside the text are not escaped, so the result suits messages but cannot be parsed back
// reliably.
std::string quoted(const std::string &text) {
    return "\"" + text + "\"";
}

// Float tables (the text embedding table is some 16 MB) and voice caches (25 MB for 24 layers).
constexpr std::uintmax_t kMaxTableBytes = 256u << 20;
// A SentencePiece model of a few thousand pieces: well under a megabyte.
constexpr std::uintmax_t kMaxTokenizerModelBytes = 64u << 20;

// A FIFO, device or folder is refused without blocking or reading without end, and so is a file beyond
// its table's size before any of it is read.
std::string readBytes(const fs::path &file, std::uintmax_t maxBytes = kMaxTableBytes) {
    return ::platform::readWholeFile(file, maxBytes);
}

// What a voice cache that cannot be mapped (or is too large to be) reads instead.
std::string readVoiceInstead(const fs::path &file) {
    return readBytes(file);
}

// Uses the overload that reports through an error code, so a path that cannot be examined counts
// as absent instead of throwing.
bool fileExists(const fs::path &file) {
    std::error_code error;
    return fs::exists(file, error);
}

// Raw little-endian binary32 values; a trailing partial value is ignored.
std::vector<float> floatsOf(std::string_view bytes) {
    // The integer division drops the remainder: 10 bytes give 2 values, and the last 2 bytes are
    // not read.
    std::vector<float> values(bytes.size() / 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint32_t bits = 0;
        // Goes from the highest byte down, so the result does not depend on the byte order of the
        // machine. The bytes 00 00 80 3F become 0x3F800000, which is 1.0.
        for (int b = 3; b >= 0; --b)
            bits = (bits << 8) | static_cast<unsigned char>(bytes[i * 4 + static_cast<std::size_t>(b)]);
        values[i] = std::bit_cast<float>(bits);
    }
    return values;
}

// Indexes eight bytes without checking the length, so the caller must make sure they exist. Both
// callers test for 8 bytes first.
std::uint64_t littleEndianU64(std::string_view bytes) {
    std::uint64_t value = 0;
    for (int b = 7; b >= 0; --b)
        value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(b)]);
    return value;
}

// Tests for the file before reading, so a missing file becomes a LoadError with the short name,
// while a file that exists but cannot be read keeps the read error of the platform.
std::string readFloatFile(const fs::path &file, const std::string &name) {
    if (!fileExists(file))
        throw LoadError::fileNotFound(name);
    return readBytes(file);
}

// For tables of a fixed length. The sizes in the error count floats and not bytes: a file of 124
// bytes is reported as 31 values.
std::vector<float> loadFloatArray(const fs::path &file, std::int64_t expectedCount, const std::string &name) {
    auto values = floatsOf(readFloatFile(file, name));
    const auto count = static_cast<std::int64_t>(values.size());
    if (count != expectedCount)
        throw LoadError::invalidSize(name, expectedCount, count);
    return values;
}

// For tables whose number of rows is not known in advance. The error gives the row size as the
// expected number, although any positive multiple of it is accepted.
std::vector<float> loadFloatArrayMultipleOf(const fs::path &file, std::int64_t rowSize, const std::string &name) {
    auto values = floatsOf(readFloatFile(file, name));
    const auto count = static_cast<std::int64_t>(values.size());
    // Zero needs its own test, because 0 % rowSize is 0 and an empty file would otherwise pass as
    // a table without rows.
    if (count == 0 || count % rowSize != 0)
        throw LoadError::invalidSize(name, rowSize, count);
    return values;
}

// Absence is a normal result here and gives none. A file that is present must still hold exactly
// one embedding, so a wrong size throws and stops the whole load.
std::optional<std::vector<float>> loadBosBeforeVoiceIfPresent(const fs::path &folder) {
    const auto file = folder / "bos_before_voice.bin";
    if (!fileExists(file)) {
        pocketTtsConstantsLoaderLogger().debug(
            "PocketTTS constants_bin/bos_before_voice.bin not present; cloned-voice v1 prefill will fail "
            "until the language pack is updated");
        return std::nullopt;
    }
    return loadFloatArray(file, PocketTtsConstants::embeddingDim, "bos_before_voice");
}

// ---- safetensors ----

struct TensorEntry {
    std::string dtype;
    std::vector<std::int64_t> shape;
    // Counted from the start of the file, unlike the "data_offsets" of the header, which count
    // from the end of the header.
    std::size_t byteOffset = 0;
    std::size_t byteCount = 0;
};

// Gives text such as "[2, 1, 512, 16, 64]", and "[]" for an empty list.
std::string listText(const std::vector<std::int64_t> &values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i)
        text += (i ? ", " : "") + std::to_string(values[i]);
    return text + "]";
}

// A JSON number that is a whole number within the signed 64-bit range, else none.
std::optional<std::int64_t> wholeNumber(const nlohmann::json &value) {
    // The library also calls unsigned numbers integers, so they are excluded here and get their
    // own range test below.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(intMax))
            return std::nullopt;
        return static_cast<std::int64_t>(unsignedValue);
    }
    // A number written as 16.0 is accepted as 16, while 16.5 is refused. The range is tested
    // before the cast because casting a double outside it is undefined.
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // 2^63 itself is out of range; every double below it converts exactly.
        if (!std::isfinite(number) || std::trunc(number) != number || number < -9223372036854775808.0 ||
            number >= 9223372036854775808.0)
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

// Parses the header of a safetensors file and locates its tensors without decoding their data. It
// keeps a view and not a copy, so the bytes must outlive the reader. The label only serves as the
// prefix of error messages.
class SafetensorsReader {
public:
    SafetensorsReader(std::string_view bytes, std::string label)
        : bytes_(bytes), prefix_(std::move(label) + ".safetensors: ") {}

    // Reads the 8-byte header length, then the JSON header, then one entry per tensor. The checks
    // run in that order because each relies on the one before it. The returned entries hold
    // positions, not data.
    std::map<std::string, TensorEntry> entries() const {
        const auto byteCount = static_cast<std::int64_t>(bytes_.size());
        if (bytes_.size() < headerLengthBytes)
            throw LoadError::invalidSize(prefix_ + "too small", static_cast<std::int64_t>(headerLengthBytes),
                                         byteCount);
        const std::uint64_t headerLength = littleEndianU64(bytes_);
        if (headerLength > static_cast<std::uint64_t>(intMax))
            throw LoadError::invalidSize(prefix_ + "header length " + std::to_string(headerLength) + " exceeds Int.max",
                                         intMax, byteCount);
        // The subtraction cannot wrap, since the size was found to be at least 8 above. In a file
        // of 100 bytes the header may take up to 92.
        if (headerLength > bytes_.size() - headerLengthBytes)
            throw LoadError::invalidSize(prefix_ + "header overflow", byteCount,
                                         static_cast<std::int64_t>(headerLength));
        const std::size_t dataStart = headerLengthBytes + static_cast<std::size_t>(headerLength);

        nlohmann::json header;
        try {
            // A parse error of the JSON library is turned into a LoadError, so callers need not
            // know which library reads the header.
            header =
                ::platform::parseJsonText(bytes_.substr(headerLengthBytes, static_cast<std::size_t>(headerLength)));
        } catch (const nlohmann::json::exception &error) {
            throw LoadError::malformed(prefix_ + "header JSON parse failed: " + error.what());
        }
        if (!header.is_object())
            throw LoadError::malformed(prefix_ + "header is not a JSON object");

        std::map<std::string, TensorEntry> entries;
        for (const auto &[name, value] : header.items()) {
            // "__metadata__" describes the file and is no tensor. Other values that are not
            // objects are passed over too, whereas an object that lacks the tensor fields makes
            // the whole file malformed.
            if (name == "__metadata__" || !value.is_object())
                continue;
            entries[name] = entry(name, value, dataStart);
        }
        return entries;
    }

private:
    // Checks one header entry and converts its offsets to positions in the file. It relies on
    // dataStart not lying beyond the end of the bytes, which entries() has established.
    TensorEntry entry(const std::string &name, const nlohmann::json &value, std::size_t dataStart) const {
        const auto dtype = value.find("dtype");
        const auto shape = value.find("shape");
        const auto offsets = value.find("data_offsets");
        if (dtype == value.end() || !dtype->is_string() || shape == value.end() || !shape->is_array() ||
            offsets == value.end() || !offsets->is_array() || offsets->size() != 2)
            throw LoadError::malformed(prefix_ + "malformed entry '" + name + "'");

        TensorEntry entry;
        entry.dtype = dtype->get<std::string>();
        for (const auto &dimension : *shape) {
            const auto size = wholeNumber(dimension);
            if (!size)
                throw LoadError::malformed(prefix_ + "bad shape for '" + name + "'");
            entry.shape.push_back(*size);
        }
        const auto begin = wholeNumber((*offsets)[0]);
        const auto end = wholeNumber((*offsets)[1]);
        // A tensor cannot start before the data section.
        if (!begin || !end || *begin < 0)
            throw LoadError::malformed(prefix_ + "bad offsets for '" + name + "'");
        // Equal offsets are allowed and describe a tensor of zero bytes.
        if (*end < *begin)
            throw LoadError::invalidSize(prefix_ + "negative span for '" + name + "'", *begin, *end);
        const auto dataBytes = bytes_.size() - dataStart;
        // The end is not negative here, as it is at least the begin and the begin is at least 0,
        // so the cast keeps its value. Bounding the end bounds the begin as well.
        if (static_cast<std::uint64_t>(*end) > dataBytes) {
            std::int64_t reach = 0;
            // The sum is needed only for the message. An end near the 64-bit limit would overflow
            // it, so it is then reported as the largest value.
            if (__builtin_add_overflow(static_cast<std::int64_t>(dataStart), *end, &reach))
                reach = intMax;
            throw LoadError::invalidSize(prefix_ + "tensor '" + name + "' overflows file",
                                         static_cast<std::int64_t>(bytes_.size()), reach);
        }
        // With a header of 100 bytes the data starts at 108, so offsets [16, 24] give a byteOffset
        // of 124 and a byteCount of 8.
        entry.byteOffset = dataStart + static_cast<std::size_t>(*begin);
        entry.byteCount = static_cast<std::size_t>(*end - *begin);
        return entry;
    }

    std::string_view bytes_;
    std::string prefix_;
};

// The layer index and the rest of a "transformer.layers.<i>.<rest>" name, or none.
std::optional<std::pair<std::int64_t, std::string_view>> layerTensor(std::string_view name) {
    // "transformer.layers.3.self_attn/cache" gives 3 and "self_attn/cache". The second part is a
    // view into the given name, so it is valid only as long as that name.
    if (!name.starts_with(layerPrefix))
        return std::nullopt;
    name.remove_prefix(layerPrefix.size());
    const auto dot = name.find('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    const auto digits = name.substr(0, dot);
    std::int64_t index = 0;
    // The whole part up to the dot must be a number: "3a" stops early and an empty part is an
    // error, and both give none. "-1" does parse, but the contiguity check in loadVoiceSnapshot
    // then refuses it.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return std::pair{index, name.substr(dot + 1)};
}

// The map iterates in ascending key order, so no sort is needed.
std::vector<std::int64_t> sortedKeys(const std::map<std::int64_t, const TensorEntry *> &byLayer) {
    std::vector<std::int64_t> keys;
    for (const auto &[index, entry] : byLayer)
        keys.push_back(index);
    return keys;
}

// Collects the cache and the offset tensor of each layer, checks that they form one consistent
// set, and only then copies the values out. Tensors with other names are ignored.
PocketTtsVoiceCacheSnapshot loadVoiceSnapshot(const fs::path &file, const std::string &label) {
    // Mapped rather than read into memory of our own: a voice of a 24-layer pack is 25 MB, read once.
    const platform::MappedFile mapped(file, &readVoiceInstead, true, kMaxTableBytes);
    const std::string_view bytes = mapped.bytes();
    const auto entries = SafetensorsReader(bytes, label).entries();
    const std::string prefix = label + ".safetensors: ";

    // These maps point into the entries above, which must stay alive and unchanged until the
    // snapshot is built.
    std::map<std::int64_t, const TensorEntry *> caches;
    std::map<std::int64_t, const TensorEntry *> offsets;
    for (const auto &[name, entry] : entries) {
        const auto layer = layerTensor(name);
        if (!layer)
            continue;
        if (layer->second == cacheSuffix)
            caches[layer->first] = &entry;
        else if (layer->second == offsetSuffix)
            offsets[layer->first] = &entry;
    }
    if (caches.empty())
        throw LoadError::invalidSize(prefix + "no transformer.layers.*.self_attn/cache entries", 1, 0);
    const auto cacheIndices = sortedKeys(caches);
    const auto offsetIndices = sortedKeys(offsets);
    // Equal index lists guarantee that each cache has its offset, so the at() lookup further down
    // finds an entry for every layer.
    if (cacheIndices != offsetIndices)
        throw LoadError::malformed(prefix + "cache/offset layer indices differ " + "(caches: " +
                                   listText(cacheIndices) + ", offsets: " + listText(offsetIndices) + ")");
    // Layers must run from 0 without a gap, because the snapshot stores them by position and keeps
    // no index. Indices 0, 1, 3 fail at position 2, with 2 expected and 3 found.
    for (std::size_t j = 0; j < cacheIndices.size(); ++j)
        if (cacheIndices[j] != static_cast<std::int64_t>(j))
            throw LoadError::invalidSize(prefix + "layer indices not contiguous (gap at " + std::to_string(j) + ")",
                                         static_cast<std::int64_t>(j), cacheIndices[j]);

    // The first layer sets the reference. Its third dimension is free and becomes the sequence
    // length, and the loop below holds the other layers to the same shape.
    const auto &firstShape = caches.begin()->second->shape;
    if (firstShape.size() != 5 || firstShape[0] != 2 || firstShape[1] != 1 || firstShape[3] != cacheHeads ||
        firstShape[4] != cacheHeadDim)
        throw LoadError::malformed(prefix + "unexpected cache shape " + listText(firstShape));

    PocketTtsVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = firstShape[2];
    for (const auto &[index, cache] : caches) {
        const std::string layer = std::to_string(index);
        if (cache->shape != firstShape)
            throw LoadError::malformed(prefix + "cache shape mismatch at layer " + layer + " (" +
                                       listText(cache->shape) + " vs " + listText(firstShape) + ")");
        if (cache->dtype != "F32")
            throw LoadError::malformed(prefix + "layer " + layer + " cache dtype " + cache->dtype + " (want F32)");
        const TensorEntry &offset = *offsets.at(index);
        if (offset.dtype != "I64" || offset.shape != std::vector<std::int64_t>{1})
            throw LoadError::malformed(prefix + "layer " + layer + " offset " + "shape/dtype unexpected (" +
                                       listText(offset.shape) + ", " + offset.dtype + ")");
        // The byte count comes from the data offsets and not from the shape, so a shape of [1]
        // does not prove that 8 bytes are there to be read.
        if (offset.byteCount < 8)
            throw LoadError::malformed(prefix + "layer " + layer + " offset holds " + std::to_string(offset.byteCount) +
                                       " bytes (want 8)");
        // Both values are copied out of the mapping, which ends with this function. The map order
        // makes the position in the list equal to the layer index.
        snapshot.layers.push_back(
            {floatsOf(std::string_view(bytes).substr(cache->byteOffset, cache->byteCount)),
             static_cast<std::int64_t>(littleEndianU64(std::string_view(bytes).substr(offset.byteOffset, 8)))});
    }
    return snapshot;
}

} // namespace

// The kind is stored as the numeric code of the base error, and kind() casts it back, so there is
// no second field to keep in step.
PocketTtsConstantsLoader::LoadError::LoadError(LoadErrorCode kind, std::string text, std::int64_t expected,
                                               std::int64_t actual, std::string description)
    : platform::Error(errorDomain, static_cast<int>(kind), std::move(description)), text_(std::move(text)),
      expected_(expected), actual_(actual) {}

LoadError LoadError::fileNotFound(const std::string &name) {
    return {LoadErrorCode::fileNotFound, name, 0, 0, "fileNotFound(" + quoted(name) + ")"};
}

LoadError LoadError::invalidSize(const std::string &name, std::int64_t expected, std::int64_t actual) {
    return {LoadErrorCode::invalidSize, name, expected, actual,
            "invalidSize(" + quoted(name) + ", expected: " + std::to_string(expected) +
                ", actual: " + std::to_string(actual) + ")"};
}

LoadError LoadError::malformed(const std::string &message) {
    return {LoadErrorCode::malformed, message, 0, 0, "malformed(" + quoted(message) + ")"};
}

LoadError LoadError::tokenizerLoadFailed(const std::string &description) {
    return {LoadErrorCode::tokenizerLoadFailed, description, 0, 0, "tokenizerLoadFailed(" + quoted(description) + ")"};
}

// Reads the required files first and the optional one last. The first failure leaves by exception,
// so a caller never gets a partly filled bundle.
PocketTtsConstantsBundle PocketTtsConstantsLoader::load(const fs::path &root) {
    const fs::path folder = root / constantsFolder;
    auto bosEmbedding = loadFloatArray(folder / "bos_emb.bin", PocketTtsConstants::latentDim, "bos_emb");
    auto textEmbedTable =
        loadFloatArrayMultipleOf(folder / "text_embed_table.bin", PocketTtsConstants::embeddingDim, "text_embed_table");

    const fs::path tokenizerFile = folder / "tokenizer.model";
    if (!fileExists(tokenizerFile))
        throw LoadError::fileNotFound("tokenizer.model");
    const std::string modelData = readBytes(tokenizerFile, kMaxTokenizerModelBytes);
    // The optional lets the tokenizer be built inside the try block and used after it. Only its
    // parse error is translated; other exceptions pass through unchanged.
    std::optional<SentencePieceTokenizer> tokenizer;
    try {
        tokenizer.emplace(modelData);
    } catch (const SentencePieceProto::ParseError &error) {
        throw LoadError::tokenizerLoadFailed(error.what());
    }

    auto bosBeforeVoice = loadBosBeforeVoiceIfPresent(folder);
    pocketTtsConstantsLoaderLogger().info("Loaded PocketTTS constants from " + root.filename().string());
    return {std::move(bosEmbedding), std::move(textEmbedTable), std::move(*tokenizer), std::move(bosBeforeVoice)};
}

// Dropping "/" and "." keeps the name a single file name inside the folder. Different inputs can
// end up the same: "a-b" and "ab" both give "ab".
std::string PocketTtsConstantsLoader::sanitizedVoiceName(std::string_view name) {
    std::string kept;
    for (const auto &character : platform::text::characters(name))
        if (character == "_" || platform::text::isLetter(character) || platform::text::isNumber(character))
            kept += character;
    return kept;
}

PocketTtsVoiceData PocketTtsConstantsLoader::loadVoice(std::string_view name, const fs::path &root) {
    const std::string sanitized = sanitizedVoiceName(name);
    // A name such as "../" has nothing left after sanitizing and would otherwise lead to a file
    // called just ".safetensors". The error quotes the name as it was given.
    if (sanitized.empty())
        throw LoadError::fileNotFound("invalid voice name: " + std::string(name));
    const std::string fileName = sanitized + ".safetensors";
    const fs::path file = root / constantsFolder / fileName;
    if (!fileExists(file))
        throw LoadError::fileNotFound(fileName);
    auto snapshot = loadVoiceSnapshot(file, sanitized);
    pocketTtsConstantsLoaderLogger().info("Loaded PocketTTS voice '" + sanitized + "' from safetensors (" +
                                          std::to_string(snapshot.layers.size()) +
                                          " layers, seq=" + std::to_string(snapshot.cacheSeqLen) + ")");
    // A stock voice consists of the cache snapshot alone, so the first two members stay empty and
    // zero.
    return {{}, 0, std::move(snapshot)};
}

} // namespace sonvale
