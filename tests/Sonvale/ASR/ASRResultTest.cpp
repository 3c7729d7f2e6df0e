/*
 * Checks how timed tokens are joined into words, what a speech result computes and copies, and how
 * results and words go to and from JSON. The word cases feed token lists to buildWordTimings and
 * compare text and times exactly. The JSON tests go from text to a value and back, then take
 * fields away and expect the conversion to throw. Each test builds its own values, so their order
 * does not matter.
 */
#include "Sonvale/ASR/Parakeet/ASRResult.hpp"
#include "Sonvale/ASR/Parakeet/WordTiming.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

using sonvale::ASRPerformanceMetrics;
using sonvale::ASRResult;
using sonvale::buildWordTimings;
using sonvale::TokenTiming;
using sonvale::WordTiming;
using Json = nlohmann::ordered_json;

namespace {

// The id and the confidence are fixed because the expected words hold only text and times.
TokenTiming token(std::string text, double start, double end) {
    return TokenTiming{std::move(text), 0, start, end, 0.9f};
}

} // namespace

// A word takes the start of its first token and the end of its last: "▁hel" (0.0–0.2) and "lo"
// (0.2–0.3) give "hello" from 0.0 to 0.3. Skipped tokens leave the word open, so "today" runs over
// the blank and the pad to 1.1. A bare mark does close it, and "two" then starts at its own 0.4,
// not at the mark's 0.2.
TEST(BuildWordTimings, JoinsTokensIntoWords) {
    struct Case {
        const char *name;
        std::vector<TokenTiming> tokens;
        std::vector<WordTiming> words;
    };
    const Case cases[] = {
        {"word-start marks begin words",
         {token("\u2581hel", 0.0, 0.2), token("lo", 0.2, 0.3), token("\u2581world", 0.4, 0.6)},
         {{"hello", 0.0, 0.3}, {"world", 0.4, 0.6}}},
        {"a leading space begins a word too",
         {token(" good", 0.0, 0.1), token("bye", 0.1, 0.2)},
         {{"goodbye", 0.0, 0.2}}},
        {"a first token without prefix is a word of its own",
         {token("ab", 0.5, 0.7), token("c", 0.7, 0.8), token("\u2581d", 0.9, 1.0)},
         {{"abc", 0.5, 0.8}, {"d", 0.9, 1.0}}},
        {"a bare mark flushes and its times are lost",
         {token("\u2581one", 0.0, 0.2), token("\u2581", 0.2, 0.3), token("two", 0.4, 0.5)},
         {{"one", 0.0, 0.2}, {"two", 0.4, 0.5}}},
        {"blank and pad tokens do not break a word",
         {token("\u2581to", 0.0, 0.1), token("<blank>", 0.1, 0.9), token("<pad>", 0.9, 1.0), token("day", 1.0, 1.1)},
         {{"today", 0.0, 1.1}}},
        {"other bracketed tokens are text",
         {token("\u2581x", 0.0, 0.1), token("<unk>", 0.1, 0.2)},
         {{"x<unk>", 0.0, 0.2}}},
        {"empty tokens are skipped", {token("", 0.0, 0.1), token("\u2581a", 0.1, 0.2)}, {{"a", 0.1, 0.2}}},
        {"a word of blanks is dropped and inner blanks are trimmed",
         {token("\u2581  ", 0.0, 0.1), token("\u2581 a\u00A0", 0.2, 0.3)},
         {{"a", 0.2, 0.3}}},
        {"no tokens", {}, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(buildWordTimings(c.tokens), c.words) << c.name;
}

TEST(ASRResult, RealTimeFactor) {
    // 10 s of audio in 0.5 s is 20 times real time. The parentheses keep the commas inside the
    // braces from splitting the macro's arguments.
    EXPECT_EQ((ASRResult{"", 1, 10.0, 0.5}).rtfx(), 20.0f);
    EXPECT_TRUE(std::isinf((ASRResult{"", 1, 10.0, 0.0}).rtfx()));
}

TEST(ASRResult, RescoringReplacesTextAndTermsOnly) {
    // The old term list differs from the new one, so both a stale copy and a merge of the two
    // lists would show.
    ASRResult original{"helo",
                       0.8f,
                       3.0,
                       0.2,
                       std::vector<TokenTiming>{token("\u2581helo", 0, 1)},
                       ASRPerformanceMetrics{},
                       std::vector<std::string>{"old"},
                       std::nullopt};
    const auto rescored = original.withRescoring("hello", std::vector<std::string>{"hello"}, std::nullopt);
    EXPECT_EQ(rescored.text, "hello");
    EXPECT_EQ(rescored.ctcDetectedTerms, (std::vector<std::string>{"hello"}));
    EXPECT_EQ(rescored.ctcAppliedTerms, std::nullopt);
    EXPECT_EQ(rescored.tokenTimings, original.tokenTimings);
    EXPECT_EQ(rescored.performanceMetrics, original.performanceMetrics);
    EXPECT_EQ(rescored.confidence, 0.8f);
    // Rescoring returns a new result and must not write through to the one it was called on.
    EXPECT_EQ(original.text, "helo");
}

TEST(ASRResult, JsonRoundTripOmitsAbsentFields) {
    const auto minimal = Json::parse(R"({"text":"hi","confidence":0.93,"duration":1.5,"processingTime":0.25})");
    const auto result = minimal.get<ASRResult>();
    EXPECT_EQ(result, (ASRResult{"hi", 0.93f, 1.5, 0.25}));
    // Comparing the dumps also fixes the key order, which ordered_json keeps, and the number
    // format: the float 0.93f merely widened to double would print as 0.9300000071525574.
    EXPECT_EQ(Json(result).dump(), minimal.dump());

    // The last list is empty rather than absent; the round trip must keep the two apart, since an
    // empty optional does not equal one holding an empty vector.
    const ASRResult full{"a b",
                         0.5f,
                         2.0,
                         0.1,
                         std::vector<TokenTiming>{{"\u2581a", 17, 0.0, 0.08, 0.75f}},
                         ASRPerformanceMetrics{0.1, 0.2, 0.3, 0.6, 3.3f, 100.0f, std::nullopt},
                         std::vector<std::string>{"b"},
                         std::vector<std::string>{}};
    const Json json = full;
    EXPECT_EQ(json.at("tokenTimings").dump(),
              R"([{"token":"▁a","tokenId":17,"startTime":0.0,"endTime":0.08,"confidence":0.75}])");
    EXPECT_EQ(json.get<ASRResult>(), full);
}

TEST(ASRResult, JsonRequiresCoreFields) {
    for (const char *key : {"text", "confidence", "duration", "processingTime"}) {
        // Parsed afresh for each key, so that exactly one field is missing at a time.
        auto json = Json::parse(R"({"text":"hi","confidence":0.9,"duration":1.0,"processingTime":0.5})");
        json.erase(key);
        EXPECT_THROW(json.get<ASRResult>(), nlohmann::json::exception) << key;
    }
    // The four core fields are present; the token lacks its end time and confidence, and that must
    // fail the whole result.
    const auto badToken = Json::parse(R"({"text":"","confidence":1,"duration":1,"processingTime":1,)"
                                      R"("tokenTimings":[{"token":"a","tokenId":1,"startTime":0}]})");
    EXPECT_THROW(badToken.get<ASRResult>(), nlohmann::json::exception);
    const auto word = Json::parse(R"({"word":"hi","startTime":0.5,"endTime":0.75})").get<WordTiming>();
    EXPECT_EQ(word, (WordTiming{"hi", 0.5, 0.75}));
    EXPECT_THROW(Json::parse(R"({"word":"hi","startTime":0.5})").get<WordTiming>(), nlohmann::json::exception);
}
