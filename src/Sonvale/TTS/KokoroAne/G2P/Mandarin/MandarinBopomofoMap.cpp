/*
 * Converts a pinyin syllable with its tone number into a string of phonetic symbols. encode first
 * rewrites "y" and "w" spellings, then cuts off the initial, brings the rest to a key of finalMap,
 * and joins the symbols of both with the erhua mark and the tone digit. The order of these
 * rewrites matters, since each expects the spelling left by the one before.
 */
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinBopomofoMap.hpp"

namespace sonvale {

namespace {

// Whole syllables spelled with "y" and "w" as the finals they stand for.
std::string normalizePinyinForLookup(std::string_view base) {
    // Each rewritten form starts with i, u or v, none of which is an initial, so encode treats it
    // as a bare final: "yuan" becomes "van" and maps to 元.
    static const std::unordered_map<std::string_view, std::string_view> rewrites = {
        {"yi", "i"},      {"ya", "ia"},     {"ye", "ie"},    {"yao", "iao"},   {"you", "iou"}, {"yan", "ian"},
        {"yin", "in"},    {"yang", "iang"}, {"ying", "ing"}, {"yong", "iong"}, {"wu", "u"},    {"wa", "ua"},
        {"wo", "uo"},     {"wai", "uai"},   {"wei", "uei"},  {"wan", "uan"},   {"wen", "uen"}, {"wang", "uang"},
        {"weng", "ueng"}, {"yu", "v"},      {"yue", "ve"},   {"yuan", "van"},  {"yun", "vn"},
    };
    const auto found = rewrites.find(base);
    return std::string(found == rewrites.end() ? base : found->second);
}

// The "i" after z, c, s and after zh, ch, sh, r is its own final.
std::string sibilantIFix(std::string_view initial, const std::string &final) {
    // "zi" gives "ii" and "zhi" gives "iii", while "li" keeps its plain "i".
    if (final != "i")
        return final;
    if (initial == "z" || initial == "c" || initial == "s")
        return "ii";
    if (initial == "zh" || initial == "ch" || initial == "sh" || initial == "r")
        return "iii";
    return final;
}

} // namespace

const std::vector<std::string> &MandarinBopomofoMap::initials() {
    // encode takes the first prefix that fits, so zh, ch and sh must stand before z, c and s;
    // otherwise "zhang" would split into "z" and "hang". The entries must match the keys of
    // initialMap.
    static const std::vector<std::string> list = {"zh", "ch", "sh", "b", "p", "m", "f", "d", "t", "n", "l",
                                                  "g",  "k",  "h",  "j", "q", "x", "r", "z", "c", "s"};
    return list;
}

const std::unordered_map<std::string, std::string> &MandarinBopomofoMap::initialMap() {
    static const std::unordered_map<std::string, std::string> map = {
        {"b", "ㄅ"},  {"p", "ㄆ"},  {"m", "ㄇ"},  {"f", "ㄈ"}, {"d", "ㄉ"}, {"t", "ㄊ"}, {"n", "ㄋ"},
        {"l", "ㄌ"},  {"g", "ㄍ"},  {"k", "ㄎ"},  {"h", "ㄏ"}, {"j", "ㄐ"}, {"q", "ㄑ"}, {"x", "ㄒ"},
        {"zh", "ㄓ"}, {"ch", "ㄔ"}, {"sh", "ㄕ"}, {"r", "ㄖ"}, {"z", "ㄗ"}, {"c", "ㄘ"}, {"s", "ㄙ"},
    };
    return map;
}

const std::unordered_map<std::string, std::string> &MandarinBopomofoMap::finalMap() {
    // Each final gives exactly one character. Many compound finals are stood for by a Han
    // character, used here as a symbol and not as a word.
    static const std::unordered_map<std::string, std::string> map = {
        {"a", "ㄚ"},    {"o", "ㄛ"},   {"e", "ㄜ"},   {"ie", "ㄝ"},   {"ai", "ㄞ"},   {"ei", "ㄟ"},  {"ao", "ㄠ"},
        {"ou", "ㄡ"},   {"an", "ㄢ"},  {"en", "ㄣ"},  {"ang", "ㄤ"},  {"eng", "ㄥ"},  {"er", "ㄦ"},  {"i", "ㄧ"},
        {"u", "ㄨ"},    {"v", "ㄩ"},   {"ii", "ㄭ"},  {"iii", "十"},  {"ve", "月"},   {"ia", "压"},  {"ian", "言"},
        {"iang", "阳"}, {"iao", "要"}, {"in", "阴"},  {"ing", "应"},  {"iong", "用"}, {"iou", "又"}, {"ong", "中"},
        {"ua", "穵"},   {"uai", "外"}, {"uan", "万"}, {"uang", "王"}, {"uei", "为"},  {"uen", "文"}, {"ueng", "瓮"},
        {"uo", "我"},   {"van", "元"}, {"vn", "云"},
    };
    return map;
}

const std::unordered_set<std::string> &MandarinBopomofoMap::allowedPunctuation() {
    // Matches are exact: the ASCII comma is in the set, the full-width one is not.
    static const std::unordered_set<std::string> set = {";", ":",  ",", ".", "!", "?", "/", "—",
                                                        "…", "\"", "(", ")", "“", "”", " "};
    return set;
}

std::optional<std::string> MandarinBopomofoMap::encode(std::string_view syllable, int tone, bool erhua) {
    if (syllable.empty())
        return std::nullopt;
    const std::string text = normalizePinyinForLookup(syllable);
    std::string initial;
    for (const std::string &candidate : initials())
        if (text.starts_with(candidate)) {
            initial = candidate;
            break;
        }
    std::string final = sibilantIFix(initial, text.substr(initial.size()));
    // After j, q and x a written u is ü, spelled "v" here. This has to precede the expansion of
    // "un" below: "jun" becomes "vn" and is found, whereas "uen" would turn into "ven", which has
    // no symbol.
    if ((initial == "j" || initial == "q" || initial == "x") && final.starts_with("u"))
        final.replace(0, 1, "v");

    std::string out;
    if (!initial.empty()) {
        // Restores finals that pinyin shortens after an initial, so "gui" is looked up as "uei",
        // "dun" as "uen" and "liu" as "iou".
        if (final == "ui")
            final = "uei";
        else if (final == "un")
            final = "uen";
        else if (final == "iu")
            final = "iou";
        const auto symbol = initialMap().find(initial);
        if (symbol == initialMap().end())
            return std::nullopt;
        out += symbol->second;
    }
    // A syllable may be an initial alone, but a final missing from the map rejects the whole
    // syllable, so no partial result is returned.
    if (!final.empty()) {
        const auto symbol = finalMap().find(final);
        if (symbol == finalMap().end())
            return std::nullopt;
        out += symbol->second;
    }
    // The erhua sign goes between the final and the tone: "hua" with tone 1 gives ㄏ穵ㄦ1.
    if (erhua)
        out += finalMap().at("er");
    // A tone outside 1 to 5 adds no digit and is not an error.
    if (tone >= 1 && tone <= 5)
        out += std::to_string(tone);
    if (out.empty())
        return std::nullopt;
    return out;
}

} // namespace sonvale
