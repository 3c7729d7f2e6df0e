/*
 * Builds the binary files of a MeCab-format dictionary as byte strings, and a small Japanese
 * dictionary out of them. Words are grouped by surface, each group's run of tokens is packed into
 * one number, and a double-array trie maps the surface to that number. Trie, tokens and features
 * are then joined behind a header that records their sizes. Character classes and connection costs
 * have writers of their own. Nothing reaches the disk until MecabDictionaryFiles::write.
 */
#include "support/JapaneseDictionaryFixtures.hpp"

#include "support/FileContents.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace sonvale::testing {

namespace {

// Writes the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void putU32(std::string &out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

void putU16(std::string &out, std::uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

// Places trie nodes so that a node with base b has its children at b + byte + 1 and its terminal at b,
// each marked with check = b. Bases are distinct and above 0, so a free unit (check 0) never matches.
class DoubleArrayBuilder {
public:
    explicit DoubleArrayBuilder(std::vector<std::pair<std::string, std::uint32_t>> keys) : keys_(std::move(keys)) {
        // build() relies on this order: keys with a common prefix form one run. std::string
        // compares bytes as unsigned, so the labels of a node also come out ascending.
        std::sort(keys_.begin(), keys_.end());
        grow(1);
        // Unit 0 is the root. It is reserved so that no child lands on it, and its base is filled
        // in once the whole trie is placed.
        used_[0] = true;
        if (!keys_.empty())
            base_[0] = build(0, keys_.size(), 0);
    }

    std::string bytes() const {
        std::string out;
        for (std::size_t index = 0; index < base_.size(); ++index) {
            putU32(out, static_cast<std::uint32_t>(base_[index]));
            putU32(out, check_[index]);
        }
        return out;
    }

private:
    // Keeps the four arrays at one length, and never shrinks them.
    void grow(std::size_t size) {
        if (size <= base_.size())
            return;
        base_.resize(size, 0);
        check_.resize(size, 0);
        used_.resize(size, false);
        baseTaken_.resize(size, false);
    }

    bool fits(std::int64_t base, const std::vector<int> &labels) {
        // Two nodes with one base would write the same check value, and a lookup could then step
        // from one node into the other's children.
        if (base < static_cast<std::int64_t>(baseTaken_.size()) && baseTaken_[static_cast<std::size_t>(base)])
            return false;
        for (const int label : labels) {
            // The terminal label -1 gives the base itself and byte 0x61 gives base + 98. Slots
            // past the end count as free, because place() grows the arrays afterwards.
            const auto slot = static_cast<std::size_t>(base + label + 1);
            if (slot < used_.size() && used_[slot])
                return false;
        }
        return true;
    }

    // A base for the labels (-1 is the terminal): the first one whose first label lands on a free unit
    // and whose other labels fit too. Holes far behind the search are given up, so that placing stays
    // fast when the front of the array is nearly full.
    std::int64_t place(const std::vector<int> &labels) {
        while (firstFree_ < used_.size() && used_[firstFree_])
            ++firstFree_;
        std::int64_t base = 0;
        // The search needs no upper bound, as everything past the end is free. In an empty trie
        // whose keys all start with byte 97, positions 1 to 98 give bases below 1, and position 99
        // gives base 1.
        for (std::size_t position = firstFree_;; ++position) {
            if (position < used_.size() && used_[position])
                continue;
            base = static_cast<std::int64_t>(position) - labels.front() - 1;
            if (base >= 1 && fits(base, labels)) {
                // With firstFree_ at 10 and a node placed at position 5000, the next search starts
                // at 904.
                if (position > firstFree_ + kSearchWindow)
                    firstFree_ = position - kSearchWindow;
                break;
            }
        }
        // The highest slot is base + last label + 1, so the size must be one more than that.
        grow(static_cast<std::size_t>(base + labels.back() + 2));
        baseTaken_[static_cast<std::size_t>(base)] = true;
        for (const int label : labels) {
            const auto slot = static_cast<std::size_t>(base + label + 1);
            used_[slot] = true;
            check_[slot] = static_cast<std::uint32_t>(base);
        }
        return base;
    }

    // Places the node for keys [begin, end), which share their first `depth` bytes, and returns
    // its base for the caller to store in the node's own unit. Equal keys would fall into one
    // terminal, which keeps only the first one's value.
    std::int32_t build(std::size_t begin, std::size_t end, std::size_t depth) {
        std::vector<int> labels;
        std::vector<std::pair<std::size_t, std::size_t>> ranges;
        for (std::size_t index = begin; index < end; ++index) {
            const std::string &key = keys_[index].first;
            // A key that ends here sorts before its extensions, so -1 can only be the first label.
            const int label = depth < key.size() ? static_cast<unsigned char>(key[depth]) : -1;
            if (labels.empty() || labels.back() != label) {
                labels.push_back(label);
                ranges.push_back({index, index + 1});
            } else {
                ranges.back().second = index + 1;
            }
        }
        // All children are reserved before any is descended into, so deeper nodes cannot take
        // their units.
        const std::int64_t base = place(labels);
        for (std::size_t child = 0; child < labels.size(); ++child) {
            const auto slot = static_cast<std::size_t>(base + labels[child] + 1);
            // A terminal stores the complement of its value: 257 becomes -258, and 0 becomes -1.
            // Values below 2^31 thus come out negative and cannot be mistaken for a base. In the
            // other branch the recursion may reallocate base_, which is sound because C++17
            // evaluates the right side of an assignment before base_[slot].
            if (labels[child] < 0)
                base_[slot] = static_cast<std::int32_t>(~keys_[ranges[child].first].second);
            else
                base_[slot] = build(ranges[child].first, ranges[child].second, depth + 1);
        }
        return static_cast<std::int32_t>(base);
    }

    std::vector<std::pair<std::string, std::uint32_t>> keys_;
    std::vector<std::int32_t> base_;
    std::vector<std::uint32_t> check_;
    std::vector<bool> used_;
    std::vector<bool> baseTaken_;
    // Units below this index are in use or given up, so no search starts there.
    std::size_t firstFree_ = 0;
    static constexpr std::size_t kSearchWindow = 4096;
};

} // namespace

// An empty key would make the root itself a terminal, so it is rejected before building. An empty
// list is allowed and gives a single unit of 8 zero bytes.
std::string mecabDoubleArray(std::vector<std::pair<std::string, std::uint32_t>> keys) {
    for (const auto &[key, value] : keys)
        if (key.empty())
            throw std::invalid_argument("empty dictionary key");
    return DoubleArrayBuilder(std::move(keys)).bytes();
}

// Four 16-bit and two 32-bit fields make up the 16 bytes that mecabLexiconFile divides by. A
// negative cost is kept in two's complement: -5 is written as 0xFFFB.
std::string mecabTokenRecord(std::uint16_t leftID, std::uint16_t rightID, std::int16_t cost,
                             std::uint32_t featureOffset) {
    std::string out;
    putU16(out, leftID);
    putU16(out, rightID);
    putU16(out, 0);
    putU16(out, static_cast<std::uint16_t>(cost));
    putU32(out, featureOffset);
    putU32(out, 0);
    return out;
}

// Ten 32-bit numbers and a charset name padded with zeros to 32 bytes give the 72 bytes.
std::string mecabLexiconHeader(std::uint32_t version, std::uint32_t tokenCount, std::uint32_t leftSize,
                               std::uint32_t rightSize, std::uint32_t dartsSize, std::uint32_t tokensSize,
                               std::uint32_t featuresSize) {
    std::string out;
    putU32(out, 0xE1172181);
    putU32(out, version);
    putU32(out, 0);
    for (const std::uint32_t field : {tokenCount, leftSize, rightSize, dartsSize, tokensSize, featuresSize, 0u})
        putU32(out, field);
    std::string charset = "UTF-8";
    charset.resize(32, '\0');
    return out + charset;
}

// The token count is derived from the section's length, 48 bytes being 3 tokens, so `tokens` must
// hold whole records. The sections follow in the order in which the header lists their sizes.
std::string mecabLexiconFile(const std::string &darts, const std::string &tokens, const std::string &features,
                             std::uint32_t leftSize, std::uint32_t rightSize) {
    const auto size = [](const std::string &section) { return static_cast<std::uint32_t>(section.size()); };
    return mecabLexiconHeader(102, size(tokens) / 16, leftSize, rightSize, size(darts), size(tokens), size(features)) +
           darts + tokens + features;
}

std::string mecabLexiconBytes(const std::vector<MecabWord> &words, std::uint32_t leftSize, std::uint32_t rightSize) {
    // The map puts surfaces in byte order, so tokens are numbered in that order and not in the
    // order of the list. It holds pointers into `words`, which outlives it.
    std::map<std::string, std::vector<const MecabWord *>> byKey;
    for (const MecabWord &word : words)
        byKey[word.surface].push_back(&word);
    std::vector<std::pair<std::string, std::uint32_t>> keys;
    std::string tokens;
    std::string features;
    std::uint32_t tokenIndex = 0;
    for (const auto &[surface, group] : byKey) {
        // The first token's index sits above the low 8 bits and the group's size within them: 2
        // tokens starting at index 3 give 0x302. A surface can therefore have at most 255 words,
        // or the size would spill into the index.
        keys.push_back({surface, tokenIndex << 8 | static_cast<std::uint32_t>(group.size())});
        for (const MecabWord *word : group) {
            // The offset is taken before the feature is appended, so it points at its first byte.
            // After a first feature of 3 bytes and its closing zero, the second starts at 4.
            tokens +=
                mecabTokenRecord(word->leftID, word->rightID, word->cost, static_cast<std::uint32_t>(features.size()));
            features += word->feature;
            features += '\0';
            ++tokenIndex;
        }
    }
    return mecabLexiconFile(mecabDoubleArray(std::move(keys)), tokens, features, leftSize, rightSize);
}

// Packs 18 bits of mask, 8 of default category, 4 of length and two flags into 32 bits; wider
// values are cut to their field. Mask 0x40, category 6, length 2 and `group` alone give
// 0x48180040.
std::uint32_t mecabCharEntry(std::uint32_t categoryMask, std::uint32_t defaultCategory, std::uint32_t unknownLength,
                             bool group, bool invoke) {
    return (categoryMask & 0x3FFFF) | (defaultCategory & 0xFF) << 18 | (unknownLength & 0xF) << 26 |
           std::uint32_t(group) << 30 | std::uint32_t(invoke) << 31;
}

std::string mecabCharBytes(const std::vector<std::string> &names, const std::vector<MecabCharClass> &classes) {
    // Covers U+0000 to U+FFFE, which is why the loop below also stops before 0xFFFF whatever a
    // class gives as its last character. A category must be below 18 for its bit to survive in the
    // mask.
    std::vector<std::uint32_t> entries(0xFFFF, mecabCharEntry(1, 0, 0, false, false));
    for (const MecabCharClass &cls : classes)
        for (char32_t scalar = cls.first; scalar <= cls.last && scalar < 0xFFFF; ++scalar)
            entries[scalar] = mecabCharEntry(1u << cls.category | cls.extraMask, cls.category, cls.unknownLength,
                                             cls.group, cls.invoke);
    std::string out;
    putU32(out, static_cast<std::uint32_t>(names.size()));
    // Each name is copied so that it can be brought to exactly 32 bytes; a longer one is cut.
    for (std::string name : names) {
        name.resize(32, '\0');
        out += name;
    }
    for (const std::uint32_t entry : entries)
        putU32(out, entry);
    return out;
}

// Two sizes and then L × R costs: 2 × 2 takes 12 bytes. Costs beyond L × R are ignored. The
// product is computed in std::size_t, as two large 16-bit sizes would overflow an int.
std::string mecabMatrixBytes(std::uint16_t leftSize, std::uint16_t rightSize, const std::vector<std::int16_t> &costs) {
    std::string out;
    putU16(out, leftSize);
    putU16(out, rightSize);
    for (std::size_t index = 0; index < std::size_t(leftSize) * rightSize; ++index)
        putU16(out, static_cast<std::uint16_t>(index < costs.size() ? costs[index] : 0));
    return out;
}

void MecabDictionaryFiles::write(const std::filesystem::path &folder) const {
    writeFile(folder / "sys.dic", sysDic);
    writeFile(folder / "unk.dic", unkDic);
    writeFile(folder / "char.bin", charBin);
    writeFile(folder / "matrix.bin", matrixBin);
    writeFile(folder / "ja_words.txt", words);
}

std::vector<std::string> japaneseFixtureCategoryNames() {
    return {"DEFAULT", "SPACE", "KANJI", "SYMBOL", "NUMERIC", "ALPHA", "HIRAGANA", "KATAKANA"};
}

// The order matters: the first row covers every character that has an entry, and the later rows
// override parts of it. The numbers in the third column index japaneseFixtureCategoryNames, so
// both lists must change together.
std::vector<MecabCharClass> japaneseFixtureCharClasses() {
    return {
        {0x0000, 0xFFFE, 0, 0, true, false},  // DEFAULT
        {0x0021, 0x002F, 3, 0, true, true},   // ASCII punctuation: SYMBOL
        {0x0030, 0x0039, 4, 0, true, true},   // NUMERIC
        {0x0041, 0x005A, 5, 0, true, true},   // ALPHA
        {0x0061, 0x007A, 5, 0, true, true},   // ALPHA
        {0x3001, 0x303F, 3, 0, true, true},   // CJK punctuation: SYMBOL
        {0x3041, 0x309F, 6, 2, true, false},  // HIRAGANA
        {0x30A1, 0x30FF, 7, 2, true, true},   // KATAKANA
        {0x4E00, 0x9FFF, 2, 2, false, false}, // KANJI
        {0x0009, 0x000D, 1, 0, true, false},  // SPACE
        {0x0020, 0x0020, 1, 0, true, false},  // SPACE
        {0x3000, 0x3000, 1, 0, true, false},  // SPACE
    };
}

MecabDictionaryFiles japaneseFixtureDictionary() {
    const std::vector<MecabWord> system = {
        {"私", 1, 1, 100, "名詞,ワタシ,ワタシ"},
        {"は", 1, 1, 100, "助詞,ワ,ハ"},
        {"日本", 1, 1, 100, "名詞,ニホン,ニホン"},
        {"日本語", 1, 1, 100, "名詞,ニホンゴ,ニホンゴ"},
        {"語", 1, 1, 100, "名詞,ゴ,ゴ"},
        {"を", 1, 1, 100, "助詞,オ,ヲ"},
        {"話し", 1, 1, 100, "動詞,ハナシ,ハナシ"},
        {"ます", 1, 1, 100, "助動詞,マス,マス"},
        {"東京", 1, 1, 100, "名詞,トーキョー,トウキョウ"},
        {"学校", 1, 1, 100, "名詞,ガッコー,ガッコウ"},
        {"に", 1, 1, 100, "助詞,ニ,ニ"},
        {"行っ", 1, 1, 100, "動詞,イッ,イッ"},
        {"た", 1, 1, 100, "助動詞,タ,タ"},
        {"。", 1, 1, 100, "記号,*,*"},
        {"、", 1, 1, 100, "記号,*,*"},
    };
    std::vector<MecabWord> unknown;
    const auto names = japaneseFixtureCategoryNames();
    // The surface of an unknown-word entry is a category's name, so it is taken from the same list
    // that goes into char.bin.
    for (const std::string &name : names)
        if (name != "KANJI")
            unknown.push_back({name, 1, 1, 4000, "名詞,*,*"});
    MecabDictionaryFiles files;
    files.sysDic = mecabLexiconBytes(system, 2, 2);
    files.unkDic = mecabLexiconBytes(unknown, 2, 2);
    files.charBin = mecabCharBytes(names, japaneseFixtureCharClasses());
    // Every fixture word has context ids 1 and 1, so each connection between words uses index 1 +
    // 2 × 1 = 3, which costs 30. Leaving out the outer connections, 日本語 as one word costs 100,
    // while 日本 and 語 cost 100 + 30 + 100 = 230.
    files.matrixBin = mecabMatrixBytes(2, 2, {0, 10, 20, 30});
    files.words = "日本語\n東京\n";
    return files;
}

} // namespace sonvale::testing
