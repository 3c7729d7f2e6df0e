#pragma once

// Random Mandarin and Japanese texts (Han, kana, digits of both widths, Latin, emoji, punctuation),
// checked to be accepted by the classifier and spoken without a blank added between tokens.
#include "dictel/grammars/RandomText.hpp"
#include "fst/Engine.hpp"
#include "fst/Grammars.hpp"
#include "fst/driver/Permute.hpp"
#include "fst/driver/TagParser.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace dictel::test {

struct Language {
    const char *code;
    const fst::Transducer &classifier;
    const fst::Transducer &verbalizer;
};

inline Language mandarin() {
    return {"zh", fst::zh::CLASSIFY.get(), fst::zh::VERBALIZE.get()};
}

inline Language japanese() {
    return {"ja", fst::ja::CLASSIFY.get(), fst::ja::VERBALIZE.get()};
}

// The token's words from its first serialization the verbalizer accepts, as the normalizer takes them.
inline std::optional<std::string> spoken_token(const Language &language, const fst::driver::Field &token) {
    for (const std::string &candidate : fst::driver::permute({token}))
        if (auto spoken = fst::engine::apply(language.verbalizer, candidate))
            return spoken;
    return std::nullopt;
}

inline std::vector<std::string> unspaced_pieces() {
    std::vector<std::string> pieces = common_text_pieces();
    for (const char *piece :
         {"我有",   "个",     "苹果",     "。", "，", "、",     "第",   "番目", "りんご",   "を",    "個",  "カタカナ",
          "１２３", "０",     "３．１４", "％", "－", "−",      "／",   "第3",  "2个",      "3.5%",  "1/2", "MP3",
          "v1.2",   "ＡＢＣ", "「",       "」", "（", "）",     "\"",   "😀",    "1,234",    "00",    "3:2", ".",
          "年",     "月",     "日",       "号", "点", "分",     "秒",   "時",   "2024",     "14:30", "¥",   "$",
          "元",     "kg",     "℃",        "°C", "m²", "公元前", "令和", "-",    "2024/3/5", "13"})
        pieces.push_back(piece);
    return pieces;
}

inline std::size_t blanks(const std::string &text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), ' '));
}

// `texts` random texts per language, most without blanks: each is classified, and its tokens' words
// joined as the normalizer joins them hold no more blanks than the text.
inline void expect_random_texts_spoken_without_added_blanks(int texts) {
    const std::vector<std::string> pieces = unspaced_pieces();
    for (const Language &language : {mandarin(), japanese()}) {
        std::mt19937 random(77);
        int failures = 0;
        for (int i = 0; i < texts && failures < 10; ++i) {
            const std::string text = random_text(random, pieces, i % 4 == 0);
            const auto tagged = fst::engine::apply(language.classifier, text);
            if (!tagged) {
                if (has_visible_character(text)) {
                    ++failures;
                    ADD_FAILURE() << language.code << " rejected: " << text;
                }
                continue;
            }
            std::string joined;
            for (const auto &token : fst::driver::TagParser(*tagged).fields())
                joined += spoken_token(language, token).value_or("");
            if (blanks(joined) > blanks(text)) {
                ++failures;
                ADD_FAILURE() << language.code << " added a blank: " << text << " -> " << joined;
            }
        }
    }
}

} // namespace dictel::test
