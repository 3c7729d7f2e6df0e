/*
 * Tells a final 儿 that colours the syllable before it from one spoken by itself, using two word
 * lists and, for a word in neither, a default of true. isSuffix judges characters, so that its
 * caller can mark the "er" syllable; merge later acts on that mark and does not consult the lists.
 */
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinErhua.hpp"

namespace sonvale {

namespace {

const std::string er = "儿";
const std::string erTraditional = "兒";

// Writes 兒 as 儿, so that 女兒 meets the entry 女儿. The count must not exceed the size, or the start
// index wraps around.
std::string joinedSuffix(const std::vector<std::string> &characters, std::size_t count) {
    std::string text;
    for (std::size_t i = characters.size() - count; i < characters.size(); ++i)
        text += characters[i] == erTraditional ? er : characters[i];
    return text;
}

} // namespace

const std::unordered_set<std::string> &MandarinErhua::mustErhua() {
    static const std::unordered_set<std::string> words = {"小院儿", "胡同儿",   "范儿",   "老汉儿",
                                                          "撒欢儿", "寻老礼儿", "妥妥儿", "媳妇儿"};
    return words;
}

const std::unordered_set<std::string> &MandarinErhua::notErhua() {
    static const std::unordered_set<std::string> words = {
        "虐儿",   "为儿",   "护儿",   "瞒儿", "救儿", "替儿", "有儿",   "一儿",   "我儿",   "俺儿",   "妻儿",
        "拐儿",   "聋儿",   "乞儿",   "患儿", "幼儿", "孤儿", "婴儿",   "婴幼儿", "连体儿", "脑瘫儿", "流浪儿",
        "体弱儿", "混血儿", "蜜雪儿", "舫儿", "祖儿", "美儿", "应采儿", "可儿",   "侄儿",   "孙儿",   "侄孙儿",
        "女儿",   "男儿",   "红孩儿", "花儿", "虫儿", "马儿", "鸟儿",   "猪儿",   "猫儿",   "狗儿",   "少儿",
    };
    return words;
}

bool MandarinErhua::isSuffix(const std::vector<std::string> &word, const std::vector<std::string> &preceding) {
    if (word.empty() || (word.back() != er && word.back() != erTraditional))
        return false;
    std::vector<std::string> context;
    if (word.size() == 1) {
        if (preceding.empty())
            return false;
        context = preceding;
        context.push_back(word.back());
    } else {
        context = word;
    }
    if (mustErhua().contains(joinedSuffix(context, context.size())))
        return true;
    // Trying the last two and three characters as well catches listed words inside longer ones:
    // 小女儿 is refused through 女儿.
    for (std::size_t count : {context.size(), std::size_t{2}, std::size_t{3}})
        if (count <= context.size() && notErhua().contains(joinedSuffix(context, count)))
            return false;
    return true;
}

void MandarinErhua::merge(std::vector<MandarinPinyinNormalizer::Syllable> &syllables) {
    if (syllables.size() < 2)
        return;
    // Going backwards, an erase moves no syllable still to be visited. An "er" host is left alone,
    // so two such syllables in a row stay apart.
    for (std::size_t later = syllables.size() - 1; later >= 1; --later) {
        const MandarinPinyinNormalizer::Syllable &suffix = syllables[later];
        MandarinPinyinNormalizer::Syllable &host = syllables[later - 1];
        if (suffix.base == "er" && suffix.isErhuaSuffix && !host.base.empty() && host.base != "er") {
            host.erhua = true;
            syllables.erase(syllables.begin() + static_cast<std::ptrdiff_t>(later));
        }
    }
}

} // namespace sonvale
