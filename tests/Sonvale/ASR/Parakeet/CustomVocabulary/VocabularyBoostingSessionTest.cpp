/*
 * Tests the whole boosting session, from audio samples and token timings to the rescored text,
 * with two scripted models in place of the real ones. The test chooses the words that the encoder
 * reports, so the samples only have to be present. Each test gets a temporary directory with a
 * tokenizer file, from which the session loads its CTC tokenizer. The word list fixes the ids used
 * by tokenizer, terms, timings and logits, so all of them must follow its order. The cases cover
 * construction, rescoring with its quiet failures, the list of detected terms, and parallel use.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "RescorerFixtures.hpp"
#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Parakeet/TokenTiming.hpp"
#include "support/LogCapture.hpp"
#include "support/ScriptedModel.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

namespace sonvale {
namespace {
namespace vocabulary_boosting_session_test {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using testing::ScriptedModel;

constexpr int kClasses = 300;
constexpr int kBlank = kClasses - 1; // the CTC vocabulary has kBlank entries
constexpr int kFrames = 188;
constexpr int kFramesPerWord = 6;
// The window has 240000 samples at 16000 per second, which is 15 seconds; over 188 frames that
// makes about 0.08 seconds each.
constexpr double kFrame = 240000.0 / kFrames / 16000.0;

const std::vector<std::string> kWords{"kubernetes", "kubernetis", "we", "deployed", "yesterday", "helm"};

int tokenOf(const std::string &word) {
    return 100 + static_cast<int>(std::find(kWords.begin(), kWords.end(), word) - kWords.begin());
}

// What the CTC head hears, word by word (six frames each, the last a blank), then blanks.
std::vector<float> logitsHearing(const std::vector<std::string> &heard) {
    std::vector<float> logits(static_cast<std::size_t>(kFrames * kClasses), -8.0F);
    for (int t = 0; t < kFrames; ++t) {
        const auto word = static_cast<std::size_t>(t / kFramesPerWord);
        const bool speaking = word < heard.size() && t % kFramesPerWord != kFramesPerWord - 1;
        const int loud = speaking ? tokenOf(heard[word]) : kBlank;
        logits[static_cast<std::size_t>(t * kClasses + loud)] = 12.0F;
    }
    return logits;
}

// The encoder's callback holds a pointer to this object and reads heard and failing on each
// prediction. The pair must therefore outlive every session made from it, and must not be copied
// or moved, since the callback would still point at the first object.
struct ScriptedPair {
    std::vector<std::string> heard;
    bool failing = false;
    // Returns an array of fixed shape whatever it is given, so the content of the samples has no
    // influence on the result.
    std::shared_ptr<ScriptedModel> mel = std::make_shared<ScriptedModel>(
        platform::ml::MLModelDescription{}, [](const ScriptedModel::Arrays &, std::size_t) {
            return ScriptedModel::Arrays{
                {"melspectrogram_features", MLMultiArray({1, 4, 1504}, MLMultiArrayDataType::float32)}};
        });
    std::shared_ptr<ScriptedModel> encoder = std::make_shared<ScriptedModel>(
        platform::ml::MLModelDescription{}, [this](const ScriptedModel::Arrays &, std::size_t) {
            // An empty result stands for a model that ran but lacks the expected output.
            if (failing)
                return ScriptedModel::Arrays{};
            return ScriptedModel::Arrays{
                {"ctc_head_raw_output", testing::arrayOf({1, kFrames, kClasses}, logitsHearing(heard))}};
        });

    // The ids run from 0 without gaps, so the default of 299 entries leaves 299 free for the
    // blank. Passing 0 gives the empty vocabulary that construction must reject.
    CtcModels models(int vocabularyEntries = kBlank) const {
        CtcModels::Vocabulary vocabulary;
        for (int id = 0; id < vocabularyEntries; ++id)
            vocabulary[id] = "<" + std::to_string(id) + ">";
        return CtcModels(mel, encoder, CtcModels::defaultConfiguration(), vocabulary, CtcModelVariant::ctc110m);
    }
};

// Each word ends one frame before the next begins, which leaves out the blank frame at its end.
std::vector<TokenTiming> timingsOf(const std::vector<std::string> &transcript) {
    std::vector<TokenTiming> tokens;
    for (std::size_t i = 0; i < transcript.size(); ++i)
        tokens.push_back({"\u2581" + transcript[i], tokenOf(transcript[i]), i * kFramesPerWord * kFrame,
                          (i + 1) * kFramesPerWord * kFrame - kFrame, 1.0F});
    return tokens;
}

// Supplies the id up front, so the session has nothing left to tokenize for this term. It handles
// single words only.
CustomVocabularyTerm tokenizedTerm(const std::string &text) {
    std::string lowered = text;
    // Taking an unsigned char matters because std::tolower is undefined for negative values other
    // than EOF.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
    return CustomVocabularyTerm(text, 10.0F, std::nullopt, std::nullopt, std::vector<int>{tokenOf(lowered)});
}

class VocabularyBoostingSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<std::string> marked;
        for (const auto &word : kWords)
            marked.push_back("\u2581" + word);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a test reads it.
        std::ofstream(directory_ / "tokenizer.json") << testing::wordTokenizerJson(marked);
    }
    VocabularyBoostingSession session(std::vector<CustomVocabularyTerm> terms, const ScriptedPair &pair) {
        return VocabularyBoostingSession(testing::vocabularyOf(std::move(terms)), pair.models(), std::nullopt,
                                         directory_.path());
    }
    testing::TemporaryDirectory directory_;
};

TEST_F(VocabularyBoostingSessionTest, ConstructionTokenizesWhatLacksIdsAndChecksTheBlank) {
    ScriptedPair pair;
    {
        testing::LogCapture log;
        const auto ready = session({tokenizedTerm("Kubernetes")}, pair);
        EXPECT_FALSE(log.containsFragment("Tokenized"));
        EXPECT_EQ(ready.spotter().blankId(), kBlank);
        EXPECT_TRUE(ready.rescorer().ctcTokenizer());
    }
    {
        testing::LogCapture log;
        const auto fresh = session({CustomVocabularyTerm("Helm")}, pair);
        EXPECT_TRUE(log.contains("Tokenized 1 vocabulary term(s) with the CTC tokenizer"));
        // The session's own vocabulary holds the new ids, not just the rescorer's copy.
        EXPECT_EQ(fresh.vocabulary().terms[0].ctcTokenIds(), std::vector<int>{tokenOf("helm")});
    }
    {
        testing::LogCapture log;
        session({}, pair);
        EXPECT_TRUE(log.contains("Vocabulary boosting configured with no usable terms; rescoring will be a no-op"));
    }
    try {
        VocabularyBoostingSession(testing::vocabularyOf({tokenizedTerm("Kubernetes")}), pair.models(0), std::nullopt,
                                  directory_.path());
        ADD_FAILURE() << "an empty CTC vocabulary was accepted";
    } catch (const ASRError &error) {
        EXPECT_EQ(error.kind(), ASRErrorCode::processingFailed);
        EXPECT_NE(std::string(error.what()).find("CTC vocabulary is empty"), std::string::npos);
    }
    testing::TemporaryDirectory empty;
    // The term already has its ids, yet construction still fails: the tokenizer file is required
    // in any case.
    EXPECT_THROW(VocabularyBoostingSession(testing::vocabularyOf({tokenizedTerm("Kubernetes")}), pair.models(),
                                           std::nullopt, empty.path()),
                 std::exception)
        << "the rescorer's tokenizer is missing";

    // The same term repeated is enough to cross the limit, since the configuration goes by the
    // number of entries. Eleven give a minimum similarity of 0.55, ten give 0.5.
    std::vector<CustomVocabularyTerm> many;
    for (int i = 0; i < 11; ++i)
        many.push_back(tokenizedTerm("Kubernetes"));
    EXPECT_EQ(session(many, pair).vocabSizeConfig().minSimilarity, 0.55F);
    many.resize(10, tokenizedTerm("Kubernetes"));
    EXPECT_EQ(session(many, pair).vocabSizeConfig().minSimilarity, 0.5F);
    EXPECT_EQ(session(many, pair).vocabSizeConfig().cbw, 4.5F);
}

TEST_F(VocabularyBoostingSessionTest, RescoresReportsDetectionsAndNeverThrows) {
    ScriptedPair pair{{"we", "deployed", "kubernetes", "yesterday"}};
    const auto boosting = session({tokenizedTerm("Kubernetes"), tokenizedTerm("Helm")}, pair);
    const std::vector<float> samples(240000, 0.01F);
    const std::vector<std::string> misheard{"we", "deployed", "kubernetis", "yesterday"};

    const auto replaced = boosting.rescore("we deployed kubernetis yesterday", timingsOf(misheard), samples);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->text, "we deployed Kubernetes yesterday");
    EXPECT_TRUE(replaced->wasModified);
    EXPECT_EQ(replaced->replacements.size(), 1U);
    // Helm is in the vocabulary too but is not heard, so it is not reported.
    EXPECT_EQ(replaced->detectedTerms, std::vector<std::string>{"Kubernetes"});

    const std::vector<std::string> right{"we", "deployed", "kubernetes", "yesterday"};
    // The term is already spelled correctly, so it is detected but not replaced. The double space
    // survives because an unmodified result carries the input text, not one rebuilt from the
    // words.
    const auto detectedOnly = boosting.rescore("we deployed  kubernetes yesterday", timingsOf(right), samples);
    ASSERT_TRUE(detectedOnly);
    EXPECT_EQ(detectedOnly->text, "we deployed  kubernetes yesterday") << "the input text, unchanged";
    EXPECT_FALSE(detectedOnly->wasModified);
    EXPECT_EQ(detectedOnly->detectedTerms, std::vector<std::string>{"Kubernetes"});

    {
        testing::LogCapture log;
        // Missing timings or samples are an ordinary case and leave no log message, unlike the
        // failing model below.
        EXPECT_FALSE(boosting.rescore("text", {}, samples));
        EXPECT_FALSE(boosting.rescore("text", timingsOf(right), {}));
        EXPECT_TRUE(log.messages().empty());
    }
    ScriptedPair quiet{{"we", "deployed"}};
    EXPECT_FALSE(
        session({tokenizedTerm("Kubernetes")}, quiet).rescore("we deployed", timingsOf({"we", "deployed"}), samples))
        << "nothing replaced and nothing detected";

    platform::CancellationSource cancel;
    cancel.cancel();
    // This is the input that was replaced above, so the empty result comes from the cancelled
    // token alone.
    EXPECT_FALSE(boosting.rescore("we deployed kubernetis yesterday", timingsOf(misheard), samples, cancel.token()));

    ScriptedPair broken{{"we"}, true};
    testing::LogCapture log;
    // The error is caught inside rescore: the caller gets no result and the cause goes to the log.
    EXPECT_FALSE(session({tokenizedTerm("Kubernetes")}, broken).rescore("we", timingsOf({"we"}), samples));
    EXPECT_TRUE(log.containsFragment("Vocabulary rescoring failed: ASR processing failed: Missing CTC head output"));
}

TEST_F(VocabularyBoostingSessionTest, DetectedTermsInTimeOrderOnceEach) {
    const auto detection = [](const std::string &text, double start) {
        return CtcKeywordSpotter::KeywordDetection(CustomVocabularyTerm(text), -1.0F, 10, 0, 1, start, start + 0.1);
    };
    // Sorted by start time, the lower-case kubernetes at 0.4 comes first and its spelling is kept
    // over the one at 1.2. The two spellings of Helm start together, and the one given first wins.
    EXPECT_EQ(VocabularyBoostingSession::detectedTermTexts({detection("Kubernetes", 1.2), detection("Helm", 0.8),
                                                            detection("kubernetes", 0.4), detection("HELM", 0.8)}),
              (std::vector<std::string>{"kubernetes", "Helm"}));
    const auto &config = VocabularyBoostingSession::itnDefaultConfig();
    EXPECT_EQ(config.spotterRescueMinSimilarity, 0.3F);
    EXPECT_EQ(config.spotterRescueMultiWordMinSimilarity, 0.5F);
    // Equal addresses show that each call returns the same object, so holding a reference to it is
    // fine.
    EXPECT_EQ(&config, &VocabularyBoostingSession::itnDefaultConfig());
}

TEST_F(VocabularyBoostingSessionTest, ConcurrentCallsMatchSerialOnes) {
    ScriptedPair pair{{"we", "deployed", "kubernetes", "yesterday"}};
    const auto boosting = session({tokenizedTerm("Kubernetes"), tokenizedTerm("Helm")}, pair);
    const std::vector<float> samples(240000, 0.01F);
    const std::vector<std::vector<std::string>> transcripts{{"we", "deployed", "kubernetis", "yesterday"},
                                                            {"we", "deployed", "kubernetes", "yesterday"},
                                                            {"we", "deployed"},
                                                            {"deployed", "kubernetis"}};
    // Packs text, flag and number of detections into one string, so that a single comparison
    // covers the whole result. Eight runs go through the four transcripts twice.
    const auto run = [&](std::size_t i) {
        std::string text;
        for (const auto &w : transcripts[i % transcripts.size()])
            text += (text.empty() ? "" : " ") + w;
        const auto out = boosting.rescore(text, timingsOf(transcripts[i % transcripts.size()]), samples);
        return out ? out->text + "|" + std::to_string(out->wasModified) + "|" +
                         std::to_string(out->detectedTerms.size())
                   : std::string("none");
    };
    std::vector<std::string> serial;
    for (std::size_t i = 0; i < 8; ++i)
        serial.push_back(run(i));
    std::vector<std::future<std::vector<std::string>>> workers;
    for (int thread = 0; thread < 4; ++thread)
        workers.push_back(std::async(std::launch::async, [&] {
            std::vector<std::string> results;
            for (std::size_t i = 0; i < 8; ++i)
                results.push_back(run(i));
            return results;
        }));
    for (auto &worker : workers)
        EXPECT_EQ(worker.get(), serial);
}

} // namespace vocabulary_boosting_session_test
} // namespace
} // namespace sonvale
