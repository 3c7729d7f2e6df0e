/*
 * Checks the sizes in each file header against the file's real length, then answers lookups by
 * computing byte offsets into the raw data. A lookup starts in entries, where a walk through the
 * double array yields packed values; appendEntries unpacks them into token records, and the
 * featureOffset of a record leads to its text through feature. The small readers below do no
 * bounds checks, so they rely on the validate functions having run first and on callers keeping
 * indexes in range. Nothing is modified after construction, and the views stay valid because
 * shared pointers hold the mappings, except for a Lexicon built on bytes its caller owns.
 */
#include "Sonvale/TTS/KokoroAne/G2P/Japanese/JapaneseMecabDictionary.hpp"

#include "Sonvale/TTS/KokoroAne/KokoroAneError.hpp"
#include "platform/core/MappedFile.hpp"
#include "platform/text/Unicode.hpp"

#include <cstring>

namespace sonvale {

namespace {

constexpr std::int64_t kHeaderSize = 72;
constexpr std::uint32_t kLexiconVersion = 102;
constexpr std::int64_t kUnitSize = 8;
constexpr std::int64_t kTokenSize = 16;
constexpr std::int64_t kCategoryNameSize = 32;
// One entry for each of U+0000 to U+FFFE, so U+FFFF has none and charInfo has to redirect it.
constexpr std::int64_t kCharEntryCount = 65535;
constexpr std::int64_t kCharMapSize = 4 * kCharEntryCount;

// Assembles the value byte by byte, lowest first, so neither the host's byte order nor the
// alignment of the offset matters: 66 00 00 00 reads as 102. The caller guarantees that four bytes
// exist at the offset.
std::uint32_t u32At(std::string_view data, std::int64_t offset) {
    const auto *p = reinterpret_cast<const unsigned char *>(data.data()) + offset;
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::uint16_t u16At(std::string_view data, std::int64_t offset) {
    const auto *p = reinterpret_cast<const unsigned char *>(data.data()) + offset;
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// Reinterprets the 16 bits as signed before widening, so FF FF gives -1 and not 65535. Costs can
// be negative and depend on this.
std::int64_t i16At(std::string_view data, std::int64_t offset) {
    return static_cast<std::int16_t>(u16At(data, offset));
}

[[noreturn]] void fail(const std::string &message) {
    throw KokoroAneError::assetUnusable(message);
}

std::string contextsText(std::int64_t left, std::int64_t right) {
    return std::to_string(left) + "\u00D7" + std::to_string(right);
}

// The name stored in a fixed-width, NUL-padded field.
std::string paddedName(std::string_view field) {
    // A name that fills the whole field has no NUL; find then returns npos and substr keeps all
    // the bytes.
    const auto end = field.find('\0');
    return platform::text::repairedUtf8(field.substr(0, end));
}

} // namespace

// ---- File checks

void JapaneseMecabDictionary::validateLexicon(std::string_view data, const std::string &name) {
    const std::string subject = "MeCab dictionary " + name;
    // Must come before any header read, since the fields below reach up to byte 35.
    if (static_cast<std::int64_t>(data.size()) < kHeaderSize)
        fail(subject + " is truncated");
    const std::uint32_t version = u32At(data, 4);
    if (version != kLexiconVersion)
        fail(subject + " has version " + std::to_string(version) + ", expected 102");
    // Covers six consecutive 32-bit fields, among them the two context counts at 16 and 20 and the
    // three section sizes at 24, 28 and 32.
    for (std::int64_t offset = 12; offset <= 32; offset += 4)
        if (u32At(data, offset) == 0)
            fail(subject + " has an empty section");
    const std::int64_t darts = u32At(data, 24);
    const std::int64_t tokens = u32At(data, 28);
    const std::int64_t features = u32At(data, 32);
    // Whole units and whole records only; the constructor divides by these sizes and must not lose
    // a remainder.
    if (darts % kUnitSize != 0 || tokens % kTokenSize != 0)
        fail(subject + " has an empty section");
    // Sums of three 32-bit sizes: 64-bit arithmetic keeps a crafted header from wrapping to the file size.
    const std::int64_t implied = kHeaderSize + darts + tokens + features;
    if (implied != static_cast<std::int64_t>(data.size()))
        fail(subject + " is " + std::to_string(data.size()) + " bytes, header implies " + std::to_string(implied));
}

void JapaneseMecabDictionary::validateCharCategories(std::string_view data) {
    if (data.size() < 4)
        fail("MeCab char.bin is truncated");
    const std::int64_t count = u32At(data, 0);
    // With 11 categories the file must have 4 + 352 + 262140 = 262496 bytes. The count is widened
    // to 64 bits first, so a huge one cannot wrap into a matching size.
    const std::int64_t expected = 4 + kCategoryNameSize * count + kCharMapSize;
    if (count == 0 || expected != static_cast<std::int64_t>(data.size()))
        fail("MeCab char.bin is " + std::to_string(data.size()) + " bytes with " + std::to_string(count) +
             " categories");
}

void JapaneseMecabDictionary::validateConnectionMatrix(std::string_view data) {
    if (data.size() < 4)
        fail("MeCab matrix.bin is truncated");
    const std::int64_t left = u16At(data, 0);
    const std::int64_t right = u16At(data, 2);
    // The header takes 4 bytes and each cell 2, so a 3×2 matrix is exactly 16 bytes long.
    if (left == 0 || right == 0 || 4 + 2 * left * right != static_cast<std::int64_t>(data.size()))
        fail("MeCab matrix.bin is " + std::to_string(data.size()) + " bytes for " + contextsText(left, right) +
             " contexts");
}

void JapaneseMecabDictionary::validateAsset(const std::string &name, const std::filesystem::path &file) {
    // The mapping lasts only for this check; success is a plain return and failure an exception.
    const platform::MappedFile mapped(file);
    if (name == "sys.dic" || name == "unk.dic")
        validateLexicon(mapped.bytes(), name);
    else if (name == "char.bin")
        validateCharCategories(mapped.bytes());
    else if (name == "matrix.bin")
        validateConnectionMatrix(mapped.bytes());
    else if (mapped.bytes().empty())
        fail("Japanese G2P asset " + name + " is empty");
}

// ---- Lexicon

JapaneseMecabDictionary::Lexicon::Lexicon(const std::filesystem::path &url)
    : Lexicon(std::make_shared<const platform::MappedFile>(url), url.filename().string()) {}

// The parameter keeps the mapping alive while the delegated constructor checks it. Moving the
// pointer into file_ afterwards leaves the mapped bytes where they are, so data_ stays valid.
JapaneseMecabDictionary::Lexicon::Lexicon(std::shared_ptr<const platform::MappedFile> file, const std::string &name)
    : Lexicon(file->bytes(), name) {
    file_ = std::move(file);
}

JapaneseMecabDictionary::Lexicon::Lexicon(std::string_view data, const std::string &name) : data_(data) {
    // Comes before the offsets are derived, because they are trusted by every later read. For
    // example, 1024 bytes of units and 160 bytes of tokens give 128 units, tokens at 1096, 10
    // records and features at 1256.
    validateLexicon(data, name);
    leftSize_ = u32At(data, 16);
    rightSize_ = u32At(data, 20);
    const std::int64_t darts = u32At(data, 24);
    const std::int64_t tokens = u32At(data, 28);
    dartsUnits_ = darts / kUnitSize;
    tokensOffset_ = kHeaderSize + darts;
    tokenCount_ = tokens / kTokenSize;
    featuresOffset_ = tokensOffset_ + tokens;
    featuresLength_ = u32At(data, 32);
}

// Returns the signed base and the unsigned check of a unit. The index is not tested here, so
// callers compare it with dartsUnits_ first.
std::pair<std::int32_t, std::uint32_t> JapaneseMecabDictionary::Lexicon::unit(std::int64_t index) const {
    const std::int64_t offset = kHeaderSize + kUnitSize * index;
    return {static_cast<std::int32_t>(u32At(data_, offset)), u32At(data_, offset + 4)};
}

std::vector<JapaneseMecabDictionary::Lexicon::Match>
JapaneseMecabDictionary::Lexicon::commonPrefixSearch(std::string_view bytes, std::size_t start) const {
    std::vector<Match> found;
    if (dartsUnits_ < 1)
        return found;
    // A terminal hangs below a node at the node's own base; its base holds the value as ~value, which
    // (unlike -base - 1) cannot overflow for the most negative base.
    const auto reportTerminal = [&](std::int64_t base, std::size_t end) {
        if (base < 0 || base >= dartsUnits_)
            return;
        const auto [terminalBase, check] = unit(base);
        // The slot belongs to this node only if its check equals the node's base; a non-negative
        // base there marks no value. A stored base of -1284 yields the value 1283.
        if (static_cast<std::int64_t>(check) == base && terminalBase < 0)
            found.push_back({static_cast<std::int64_t>(~terminalBase), static_cast<std::int64_t>(end - start)});
    };
    std::int64_t base = unit(0).first;
    std::size_t i = start;
    for (; i < bytes.size(); ++i) {
        // Reported before the next byte is consumed, so a key ending here is kept even if the walk
        // then fails, and matches come out shortest first.
        reportTerminal(base, i);
        // The added 1 reserves the slot at the base itself for the terminal, so even a zero byte
        // leads to a different slot.
        const std::int64_t next = base + static_cast<unsigned char>(bytes[i]) + 1;
        if (next < 0 || next >= dartsUnits_)
            return found;
        const auto [nextBase, check] = unit(next);
        // A different check means the slot belongs to another node, so no longer key exists. A
        // negative base also ends here, since the widened check is never negative.
        if (static_cast<std::int64_t>(check) != base)
            return found;
        base = nextBase;
    }
    // The loop reports only before consuming a byte, so a key that ends exactly with the input is
    // reported here.
    reportTerminal(base, i);
    return found;
}

JapaneseMecabDictionary::Token JapaneseMecabDictionary::Lexicon::token(std::int64_t index) const {
    const std::int64_t offset = tokensOffset_ + kTokenSize * index;
    // Bytes 4 and 5 of the record are skipped, and the cost is the only signed field. The index
    // must be below tokenCount_, which appendEntries ensures.
    return {u16At(data_, offset), u16At(data_, offset + 2), i16At(data_, offset + 6), u32At(data_, offset + 8)};
}

void JapaneseMecabDictionary::Lexicon::appendEntries(std::int64_t value, std::int64_t length,
                                                     std::vector<Entry> &out) const {
    // The low 8 bits hold the number of tokens and the rest the index of the first: 1283 is 5 *
    // 256 + 3, so tokens 5, 6 and 7. Values from the search are never negative, so only the upper
    // bound needs a test.
    const std::int64_t count = value & 0xFF;
    const std::int64_t first = value >> 8;
    for (std::int64_t j = 0; j < count; ++j) {
        const std::int64_t index = first + j;
        if (index >= tokenCount_)
            continue;
        const Token record = token(index);
        out.push_back({length, record.leftID, record.rightID, record.cost, record.featureOffset});
    }
}

std::vector<JapaneseMecabDictionary::Entry> JapaneseMecabDictionary::Lexicon::entries(std::string_view bytes,
                                                                                      std::size_t start) const {
    std::vector<Entry> result;
    for (const Match &match : commonPrefixSearch(bytes, start))
        appendEntries(match.value, match.length, result);
    return result;
}

std::vector<JapaneseMecabDictionary::Entry>
JapaneseMecabDictionary::Lexicon::entriesForExactKey(std::string_view key) const {
    std::vector<Entry> result;
    // The search also returns shorter keys that are prefixes of this one; the length test drops
    // them.
    for (const Match &match : commonPrefixSearch(key, 0))
        if (match.length == static_cast<std::int64_t>(key.size()))
            appendEntries(match.value, match.length, result);
    return result;
}

JapaneseMecabDictionary::Feature JapaneseMecabDictionary::Lexicon::feature(std::int64_t offset) const {
    Feature feature;
    if (offset < 0 || offset >= featuresLength_)
        return feature;
    std::string_view text = data_.substr(static_cast<std::size_t>(featuresOffset_ + offset),
                                         static_cast<std::size_t>(featuresLength_ - offset));
    // Cuts at the terminating NUL; without one the text runs to the end of the features section,
    // never beyond it.
    text = text.substr(0, text.find('\0'));
    const std::string decoded = platform::text::repairedUtf8(text);
    std::string *fields[] = {&feature.tag, &feature.pron, &feature.kana};
    std::size_t from = 0;
    // Fields after the third are ignored, and fields that are absent stay empty: "a,*,c,d" gives
    // tag "a", an empty pron and kana "c".
    for (std::string *field : fields) {
        const std::size_t comma = decoded.find(',', from);
        const std::string piece = decoded.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        *field = piece == "*" ? std::string() : piece;
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    return feature;
}

// ---- Dictionary

JapaneseMecabDictionary::JapaneseMecabDictionary(const std::filesystem::path &directory) {
    system_ = std::make_shared<const Lexicon>(directory / "sys.dic");
    unknown_ = std::make_shared<const Lexicon>(directory / "unk.dic");

    charFile_ = std::make_shared<const platform::MappedFile>(directory / "char.bin");
    charData_ = charFile_->bytes();
    // Has to precede the loop, which takes its count and offsets from the same bytes.
    validateCharCategories(charData_);
    const std::int64_t count = u32At(charData_, 0);
    auto names = std::make_shared<std::vector<std::string>>();
    names->reserve(static_cast<std::size_t>(count));
    for (std::int64_t index = 0; index < count; ++index)
        names->push_back(paddedName(charData_.substr(static_cast<std::size_t>(4 + kCategoryNameSize * index),
                                                     static_cast<std::size_t>(kCategoryNameSize))));
    categoryNames_ = std::move(names);
    charMapOffset_ = 4 + kCategoryNameSize * count;

    matrixFile_ = std::make_shared<const platform::MappedFile>(directory / "matrix.bin");
    matrix_ = matrixFile_->bytes();
    validateConnectionMatrix(matrix_);
    leftSize_ = u16At(matrix_, 0);
    rightSize_ = u16At(matrix_, 2);

    // Context ids from either lexicon index the same matrix, so files from differently built
    // dictionaries are rejected here. Individual records are not checked; connectionCost handles
    // ids out of range.
    for (const Lexicon *lexicon : {system_.get(), unknown_.get()})
        if (lexicon->leftSize() != leftSize_ || lexicon->rightSize() != rightSize_)
            fail("MeCab dictionary contexts " + contextsText(lexicon->leftSize(), lexicon->rightSize()) +
                 " do not match matrix.bin " + contextsText(leftSize_, rightSize_));
}

JapaneseMecabDictionary::CharInfo JapaneseMecabDictionary::charInfo(char32_t scalar) const {
    const std::int64_t index = scalar < 0xFFFF ? static_cast<std::int64_t>(scalar) : 0;
    const std::uint32_t bits = u32At(charData_, charMapOffset_ + 4 * index);
    // From the lowest bit: 18 bits of mask, 8 of default category, 4 of length, then the group and
    // invoke flags. 0x40040002 gives mask 2, category 1, length 0, group set and invoke clear.
    return {bits & 0x3FFFF, (bits >> 18) & 0xFF, (bits >> 26) & 0xF, ((bits >> 30) & 1) != 0, ((bits >> 31) & 1) != 0};
}

std::int64_t JapaneseMecabDictionary::connectionCost(std::int64_t rightID, std::int64_t leftID) const {
    // The matrix's left count bounds the right id and its right count the left id, because the
    // first dimension belongs to the left node of the pair.
    if (rightID < 0 || leftID < 0 || rightID >= leftSize_ || leftID >= rightSize_)
        return 0;
    // The right id varies fastest: with a left count of 3, right id 2 and left id 1 select cell 5,
    // at byte 14.
    return i16At(matrix_, 4 + 2 * (rightID + leftSize_ * leftID));
}

} // namespace sonvale
