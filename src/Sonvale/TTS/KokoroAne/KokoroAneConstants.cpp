/*
 * Builds the lists of voice names and asset file names and looks up the hub path of the models.
 * The lists are function-local statics: the first call fills them, under the language's
 * thread-safe initialization, and callers then share one copy by reference until the program ends.
 * Names are spelled out in full except the numbered Mandarin ones, which appendNumbered() makes.
 * The Japanese, Spanish and French names also stand in the English list, so a change to one of
 * them belongs in both places.
 */
#include "Sonvale/TTS/KokoroAne/KokoroAneConstants.hpp"

#include "Sonvale/Repo.hpp"

#include <cstdio>
#include <initializer_list>

namespace sonvale {

namespace {

// "prefix" followed by each number written with three digits.
void appendNumbered(std::vector<std::string> &voices, const char *prefix, std::initializer_list<int> numbers) {
    for (const int number : numbers) {
        // Room for seven characters and the terminator; snprintf() cuts longer output off instead
        // of overrunning. With the prefix zf_, 1 gives zf_001, and 100 keeps its three digits.
        char digits[8];
        std::snprintf(digits, sizeof digits, "%03d", number);
        voices.push_back(std::string(prefix) + digits);
    }
}

} // namespace

const std::vector<std::string> &KokoroAneConstants::englishVoices() {
    static const std::vector<std::string> voices{
        "af_alloy",  "af_aoede",    "af_bella",   "af_heart",  "af_jessica",    "af_kore",   "af_nicole",
        "af_nova",   "af_river",    "af_sarah",   "af_sky",    "am_adam",       "am_echo",   "am_eric",
        "am_fenrir", "am_liam",     "am_michael", "am_onyx",   "am_puck",       "am_santa",  "bf_alice",
        "bf_emma",   "bf_isabella", "bf_lily",    "bm_daniel", "bm_fable",      "bm_george", "bm_lewis",
        "ef_dora",   "em_alex",     "em_santa",   "ff_siwis",  "hf_alpha",      "hf_beta",   "hm_omega",
        "hm_psi",    "if_sara",     "im_nicola",  "jf_alpha",  "jf_gongitsune", "jf_nezumi", "jf_tebukuro",
        "jm_kumo",   "pf_dora",     "pm_alex",    "pm_santa",  "zf_xiaobei",    "zf_xiaoni", "zf_xiaoxiao",
        "zf_xiaoyi", "zm_yunjian",  "zm_yunxi",   "zm_yunxia", "zm_yunyang"};
    return voices;
}

const std::vector<std::string> &KokoroAneConstants::mandarinVoices() {
    // The lambda runs once, so the list can be put together in steps and still end up const.
    static const std::vector<std::string> voices = [] {
        std::vector<std::string> list{"af_maple", "af_sol", "bf_vale"};
        // The zf_ and zm_ numbers together cover 1 to 100 with none in both, so a voice moved to
        // one list has to leave the other.
        appendNumbered(list, "zf_", {1,  2,  3,  4,  5,  6,  7,  8,  17, 18, 19, 21, 22, 23, 24, 26, 27, 28, 32,
                                     36, 38, 39, 40, 42, 43, 44, 46, 47, 48, 49, 51, 59, 60, 67, 70, 71, 72, 73,
                                     74, 75, 76, 77, 78, 79, 83, 84, 85, 86, 87, 88, 90, 92, 93, 94, 99});
        appendNumbered(list, "zm_",
                       {9,  10, 11, 12, 13, 14, 15, 16, 20, 25, 29, 30, 31, 33, 34, 35, 37, 41, 45, 50, 52, 53, 54,
                        55, 56, 57, 58, 61, 62, 63, 64, 65, 66, 68, 69, 80, 81, 82, 89, 91, 95, 96, 97, 98, 100});
        return list;
    }();
    return voices;
}

const std::vector<std::string> &KokoroAneConstants::japaneseVoices() {
    static const std::vector<std::string> voices{"jf_alpha", "jf_gongitsune", "jf_nezumi", "jf_tebukuro", "jm_kumo"};
    return voices;
}

const std::vector<std::string> &KokoroAneConstants::spanishVoices() {
    static const std::vector<std::string> voices{"ef_dora", "em_alex", "em_santa"};
    return voices;
}

const std::vector<std::string> &KokoroAneConstants::frenchVoices() {
    static const std::vector<std::string> voices{"ff_siwis"};
    return voices;
}

const std::string &KokoroAneConstants::g2pRemoteRepo() {
    return Repo(Repo::kokoroAne).remotePath();
}

const std::vector<std::string> &KokoroAneConstants::japaneseG2PFiles() {
    // The names are string_view constants, which std::string accepts through an explicit
    // constructor only, hence the spelled-out conversions.
    static const std::vector<std::string> files{
        std::string(japaneseSystemDictionaryFile), std::string(japaneseUnknownDictionaryFile),
        std::string(japaneseCharCategoryFile), std::string(japaneseConnectionMatrixFile),
        std::string(japaneseWordListFile)};
    return files;
}

} // namespace sonvale
