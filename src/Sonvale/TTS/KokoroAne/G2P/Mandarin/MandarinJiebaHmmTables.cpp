/*
 * Converts the segmenter's tables between rows of doubles and three little-endian byte blocks.
 * Loading reads the files under size bounds, hands their bytes to the constructor that parses and
 * checks them, and rethrows a table fault with the file's name added. A second constructor takes
 * numbers directly and checks only their shape, and encoded() writes the layout that the parser
 * reads. Rows hold their four values in the order B, M, E, S throughout, in memory as in the
 * bytes.
 */
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmmTables.hpp"

#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneFileReading.hpp"
#include "platform/core/NumberFormat.hpp"
#include "platform/text/Unicode.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace sonvale {

namespace {

constexpr std::size_t startSize = 16;
constexpr std::size_t transSize = 64;
constexpr std::size_t emitRecordSize = 20;
// Some thousands of characters of 20 bytes each: far below a megabyte. The two fixed tables are read
// up to a bound well past their size, so that a wrong one is refused naming its size.
constexpr std::uintmax_t kMaxEmitBytes = 16u << 20;
constexpr std::uintmax_t kMaxFixedTableBytes = 4096;

// Builds the value from the lowest byte up, whatever the byte order of the machine: 2D 4E 00 00
// gives 0x4E2D. The cast to an unsigned byte comes first because a signed char such as 0xE0 would
// widen to 0xFFFFFFE0 and spoil the higher bytes. Nothing is bounds-checked here; callers make
// sure that four bytes follow the offset.
std::uint32_t readU32(std::string_view data, std::size_t offset) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(data[offset + i])) << (8 * i);
    return value;
}

double readFloat(std::string_view data, std::size_t offset) {
    return static_cast<double>(std::bit_cast<float>(readU32(data, offset)));
}

void appendU32(std::string &out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Narrows to the file's 32-bit float. Values that were parsed from a file return unchanged, since
// they were floats before they were widened; doubles given to the other constructor may be
// rounded.
void appendFloat(std::string &out, double value) {
    appendU32(out, std::bit_cast<std::uint32_t>(static_cast<float>(value)));
}

// Turns a list of any length into a fixed row, and is the one place where the vector constructor's
// value counts are enforced; the second argument only names the part in the message.
MandarinJiebaHmmTables::Row rowOf(const std::vector<double> &values, const char *what) {
    if (values.size() != 4)
        throw std::invalid_argument(std::string("jieba HMM ") + what + " needs 4 values, got " +
                                    std::to_string(values.size()));
    return {values[0], values[1], values[2], values[3]};
}

// Log probabilities: -inf marks a step that cannot happen; NaN or +inf would win every comparison.
void requireUsable(const MandarinJiebaHmmTables::Row &row, const char *table) {
    for (const double value : row)
        if (std::isnan(value) || value == std::numeric_limits<double>::infinity())
            throw MandarinJiebaHmmTables::LoadError::invalidValue(table, value);
}

// Digits come out lowest first and are therefore inserted at the front: 0xD800 gives D800. The
// loop tests at its end so that zero yields one digit rather than an empty text.
std::string hex(std::uint32_t value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    do {
        text.insert(text.begin(), digits[value % 16]);
        value /= 16;
    } while (value != 0);
    return text;
}

} // namespace

// The range is checked before the cast, as an enum can hold a number that matches none of its
// states.
std::optional<JiebaHmmState> jiebaHmmState(int rawValue) noexcept {
    if (rawValue < 0 || rawValue > 3)
        return std::nullopt;
    return static_cast<JiebaHmmState>(rawValue);
}

// The array is static, so the returned reference stays valid after the call.
const std::array<JiebaHmmState, 4> &allJiebaHmmStates() noexcept {
    static constexpr std::array<JiebaHmmState, 4> states = {JiebaHmmState::begin, JiebaHmmState::middle,
                                                            JiebaHmmState::end, JiebaHmmState::single};
    return states;
}

MandarinJiebaHmmTables::LoadError::LoadError(LoadErrorCode kind, std::string name, std::int64_t expected,
                                             std::int64_t actual, std::string description)
    : platform::Error(errorDomain, static_cast<int>(kind), std::move(description)), name_(std::move(name)),
      expected_(expected), actual_(actual) {}

MandarinJiebaHmmTables::LoadError MandarinJiebaHmmTables::LoadError::truncated(const std::string &name) {
    return LoadError(LoadErrorCode::truncated, name, 0, 0, "Jieba HMM table " + name + " is truncated");
}

MandarinJiebaHmmTables::LoadError
MandarinJiebaHmmTables::LoadError::wrongSize(const std::string &name, std::int64_t expected, std::int64_t actual) {
    return LoadError(LoadErrorCode::wrongSize, name, expected, actual,
                     "Jieba HMM table " + name + " has size " + std::to_string(actual) + " bytes, expected " +
                         std::to_string(expected));
}

MandarinJiebaHmmTables::LoadError MandarinJiebaHmmTables::LoadError::invalidValue(const std::string &name,
                                                                                  double value) {
    return LoadError(LoadErrorCode::invalidValue, name, 0, 0,
                     "Jieba HMM table " + name + " holds " + platform::formatFixed(value, 1));
}

MandarinJiebaHmmTables::LoadError MandarinJiebaHmmTables::LoadError::empty(const std::string &name) {
    return LoadError(LoadErrorCode::empty, name, 0, 0, "Jieba HMM table " + name + " holds no emissions");
}

// Builds a new error with the same kind, table name and sizes, so code that branches on kind() or
// reads the sizes works the same after the file is added; only the description grows.
MandarinJiebaHmmTables::LoadError MandarinJiebaHmmTables::LoadError::naming(const std::filesystem::path &file) const {
    return LoadError(kind(), name_, expected_, actual_, description() + " in " + file.filename().string());
}

MandarinJiebaHmmTables::MandarinJiebaHmmTables(const std::vector<double> &start,
                                               const std::vector<std::vector<double>> &trans,
                                               const std::unordered_map<std::string, std::vector<double>> &emit)
    : start_(rowOf(start, "start")) {
    if (trans.size() != 4)
        throw std::invalid_argument("jieba HMM trans needs 4 rows, got " + std::to_string(trans.size()));
    for (std::size_t from = 0; from < 4; ++from)
        trans_[from] = rowOf(trans[from], "trans row");
    for (const auto &[character, values] : emit) {
        if (character.empty())
            throw std::invalid_argument("jieba HMM emission key is empty");
        emit_.emplace(character, rowOf(values, "emission"));
    }
}

MandarinJiebaHmmTables::MandarinJiebaHmmTables(std::string_view startData, std::string_view transData,
                                               std::string_view emitData) {
    // All three sizes are settled before the first read, because readU32 trusts its offsets.
    if (startData.size() != startSize)
        throw LoadError::wrongSize("start", startSize, static_cast<std::int64_t>(startData.size()));
    if (transData.size() != transSize)
        throw LoadError::wrongSize("trans", transSize, static_cast<std::int64_t>(transData.size()));
    // A block of 45 bytes leaves 45 % 20 = 5 and is refused. An empty block passes and gives an
    // empty emission table; load() turns that case away itself.
    if (emitData.size() % emitRecordSize != 0)
        throw LoadError::truncated("emit (size not a multiple of " + std::to_string(emitRecordSize) + ")");
    for (std::size_t state = 0; state < 4; ++state)
        start_[state] = readFloat(startData, 4 * state);
    // A row takes 16 bytes and a column 4, with the earlier state choosing the row: the step from
    // E (2) to S (3) is read at 16 * 2 + 4 * 3 = 44.
    for (std::size_t from = 0; from < 4; ++from)
        for (std::size_t to = 0; to < 4; ++to)
            trans_[from][to] = readFloat(transData, 16 * from + 4 * to);
    for (std::size_t offset = 0; offset < emitData.size(); offset += emitRecordSize) {
        const std::uint32_t codePoint = readU32(emitData, offset);
        // U+0000 is no character of a text: a record of it is a run of zero bytes.
        if (codePoint == 0 || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            throw LoadError::truncated("emit codepoint U+" + hex(codePoint));
        // The four values follow the record's code point: in the second record, which starts at
        // 20, the value for E lies at 20 + 4 + 8 = 32.
        Row row;
        for (std::size_t state = 0; state < 4; ++state)
            row[state] = readFloat(emitData, offset + 4 + 4 * state);
        requireUsable(row, "emit");
        // Stored under the character's UTF-8 text, the form in which the segmenter looks it up.
        // Assignment means that the last record of a repeated code point wins.
        emit_[platform::text::utf8FromScalar(codePoint)] = row;
    }
    // Checked after the emission loop, so when several tables hold bad values the emission fault
    // is the one reported.
    requireUsable(start_, "start");
    for (const Row &row : trans_)
        requireUsable(row, "trans");
}

MandarinJiebaHmmTables MandarinJiebaHmmTables::load(const std::filesystem::path &directory) {
    const std::string start = kokoro_ane::readWholeFile(directory / "jieba_hmm_start.bin", kMaxFixedTableBytes);
    const std::string trans = kokoro_ane::readWholeFile(directory / "jieba_hmm_trans.bin", kMaxFixedTableBytes);
    const std::string emit = kokoro_ane::readWholeFile(directory / "jieba_hmm_emit.bin", kMaxEmitBytes);
    // Every character would score alike, and the segmentation would say nothing.
    if (emit.empty())
        throw LoadError::empty("emit").naming(directory / "jieba_hmm_emit.bin");
    // Only table faults are given a file name here; other exceptions pass through as they are.
    try {
        return MandarinJiebaHmmTables(std::string_view(start), std::string_view(trans), std::string_view(emit));
    } catch (const LoadError &error) {
        // The failure's name begins with its table: "start", "trans" or "emit".
        const std::string table = error.name().substr(0, error.name().find(' '));
        // A name such as "emit codepoint U+D800" is cut at its first space to "emit", which leads
        // to jieba_hmm_emit.bin. A name without a space, such as "start", is kept whole because
        // substr accepts npos as its length. A new failure raised by the parser must therefore
        // also begin with its table's name.
        throw error.naming(directory / ("jieba_hmm_" + table + ".bin"));
    }
}

MandarinJiebaHmmTables::Encoded MandarinJiebaHmmTables::encoded() const {
    Encoded out;
    for (double value : start_)
        appendFloat(out.start, value);
    for (const Row &row : trans_)
        for (double value : row)
            appendFloat(out.trans, value);
    struct Record {
        char32_t codePoint;
        const std::string *key;
        const Row *row;
    };
    // The hash map has no dependable order, so the records are collected and sorted to make equal
    // tables give equal bytes. They point into emit_ instead of copying it, which holds because
    // this method does not change the map.
    std::vector<Record> records;
    records.reserve(emit_.size());
    // Taking the first code point relies on keys never being empty: one constructor rejects empty
    // keys and the other makes each key from a code point.
    for (const auto &[character, row] : emit_)
        records.push_back({platform::text::unicodeScalars(character).front(), &character, &row});
    // Keys of several code points share a first code point with others; the whole key orders those.
    std::sort(records.begin(), records.end(), [](const Record &a, const Record &b) {
        return a.codePoint != b.codePoint ? a.codePoint < b.codePoint : *a.key < *b.key;
    });
    // Each pass appends 4 + 4 * 4 = 20 bytes, the record size that the parser steps by.
    for (const Record &record : records) {
        appendU32(out.emit, record.codePoint);
        for (double value : *record.row)
            appendFloat(out.emit, value);
    }
    return out;
}

} // namespace sonvale
