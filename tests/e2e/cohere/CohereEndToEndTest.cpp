#include "Sonvale/ASR/Cohere/CohereAsrConfig.hpp"
#include "Sonvale/ASR/Cohere/CoherePipeline.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "asr-standins/CohereStandInModels.hpp"
#include "asr-standins/ToneWords.hpp"
#include "e2e/support/StandInHub.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
namespace asr = standins::asr;

// Tone words in an order that does not repeat (a periodic order would let the windows' token streams
// match at the wrong place), "si" always followed by "ut" so the byte pieces make "é"; words of three
// to five frames with pauses of one or two, over `frames` frames.
struct SpokenScript {
    asr::WordScript script;
    std::vector<std::string> words;
};

// The words of the next unit in a pseudo-random order from `state` that never says a unit twice in a
// row: the unit, and "ut" after "si"; without "si" (and so "ut") when not `withSi`.
std::vector<std::string> nextUnitWords(std::uint32_t &state, std::size_t &previous, bool withSi = true) {
    static const std::vector<std::string> units{"do", "re", "mi", "fa", "sol", "la", "si"};
    const std::size_t unit = previous = asr::nextAperiodicChoice(state, previous, units.size() - (withSi ? 0 : 1));
    if (units[unit] == "si")
        return {"si", "ut"};
    return {units[unit]};
}

SpokenScript toneWordScript(int frames) {
    SpokenScript spoken{{{"", 2}}, {}};
    std::uint32_t state = 12345;
    std::size_t previous = 7;
    int total = 2;
    for (int k = 0; total < frames; ++k) {
        for (const auto &word : nextUnitWords(state, previous)) {
            const int length = 3 + k % 3, pause = 1 + (k / 3) % 2;
            spoken.script.push_back({word, length});
            spoken.script.push_back({"", pause});
            spoken.words.push_back(word);
            total += length + pause;
        }
    }
    return spoken;
}

// Where each spoken word starts (frames of 80 ms) in a script of dense speech.
struct DenseSpeech {
    SpokenScript spoken;
    std::vector<int> onsets;
    int frames = 0; // the script's length so far
};

// Appends `frames` frames of dense speech at `tokensPerSecond` in the order above from `seed`: word k of
// the stretch (each word is one token) starts 2 + k × 12.5 / rate frames into it and lasts up to 4 frames
// and at least 2, the rest of its share a pause; a pause fills the stretch up.
void appendDenseSpeech(DenseSpeech &speech, double tokensPerSecond, int frames, std::uint32_t &seed,
                       std::size_t &previous, bool withSi = true) {
    const double framesPerToken = 12.5 / tokensPerSecond;
    const std::size_t first = speech.spoken.words.size();
    const auto startOf = [&](std::size_t k) {
        return 2 + static_cast<int>(std::lround(static_cast<double>(k - first) * framesPerToken));
    };
    speech.spoken.script.push_back({"", 2});
    while (startOf(speech.spoken.words.size() + 2) <= frames) {
        for (const auto &word : nextUnitWords(seed, previous, withSi)) {
            const std::size_t k = speech.spoken.words.size();
            const int share = startOf(k + 1) - startOf(k);
            const int length = std::clamp(share, 2, 4);
            speech.spoken.script.push_back({word, length});
            if (share > length)
                speech.spoken.script.push_back({"", share - length});
            speech.spoken.words.push_back(word);
            speech.onsets.push_back(speech.frames + startOf(k));
        }
    }
    const int used = startOf(speech.spoken.words.size());
    if (frames > used)
        speech.spoken.script.push_back({"", frames - used});
    speech.frames += std::max(frames, used);
}

// Dense speech at `tokensPerSecond` over `seconds` (see appendDenseSpeech).
DenseSpeech denseSpeech(double tokensPerSecond, double seconds, std::uint32_t seed) {
    DenseSpeech speech;
    std::size_t previous = 7;
    appendDenseSpeech(speech, tokensPerSecond, static_cast<int>(seconds * 12.5), seed, previous);
    return speech;
}

SpokenScript denseScript(double tokensPerSecond, double seconds, std::uint32_t seed) {
    return denseSpeech(tokensPerSecond, seconds, seed).spoken;
}

std::vector<int> toneTokens(const std::vector<std::string> &words) {
    std::vector<int> tokens;
    for (const auto &word : words)
        tokens.push_back(asr::toneWords()[static_cast<std::size_t>(asr::slotOf(word))].token);
    return tokens;
}

int toneToken(const std::string &word) {
    return toneTokens({word}).front();
}

void writeRepository(const fs::path &folder) {
    asr::writeCohereRepository(folder / "q8");
}

TEST(CohereEndToEnd, DownloadedStandInsTranscribeSeventySecondsInWindows) {
    testing::StandInHub hub(Repo::cohereTranscribeCoreml, writeRepository);
    const fs::path store = hub.repositoryFolder().parent_path().parent_path();
    ASSERT_FALSE(fs::exists(hub.repositoryFolder()));
    ModelHub::download(Repo::cohereTranscribeCoreml, store, std::nullopt, {"cohere_decoder_cache_external.mlmodelc"});
    const fs::path folder = hub.repositoryFolder();
    EXPECT_GT(hub.fetchedFiles().size(), 0U);

    const SpokenScript spoken = toneWordScript(860);
    auto audio = asr::renderToneWords(spoken.script);
    ASSERT_LE(audio.size(), 1120000U);
    audio.resize(1120000, 0.0F); // 70 s: three windows
    const std::string expected = asr::cohereStandInText(spoken.words);
    ASSERT_NE(expected.find("\xC3\xA9"), std::string::npos);

    const CoherePipeline pipeline{CohereMelSpectrogram(CohereMelSpectrogram::Config::modelPreset())};
    for (const auto variant : {CoherePipeline::DecoderVariant::v2, CoherePipeline::DecoderVariant::v1}) {
        SCOPED_TRACE(std::string(CoherePipeline::variantName(variant)));
        const auto models =
            CoherePipeline::loadModels(folder, folder, folder, variant, platform::ml::MLComputeUnits::cpuOnly);
        const auto result = pipeline.transcribeLong(audio, models, CohereAsrConfig::Language::english, 96, 1.0F, 0);
        EXPECT_EQ(result.text, expected);
        EXPECT_EQ(result.tokenIds.size(), spoken.words.size());
    }
}

// Speech at 2 to 4.5 tokens a second says more than one pass of the decoder holds (97 tokens with
// maxNewTokens 96) in a 35-s window from about 2.8 tokens a second: every word comes out, in one pass of
// 35 s and over windows of 90 and 300 s.
TEST(CohereEndToEnd, DenseSpeechKeepsEveryWord) {
    testing::TemporaryDirectory folder;
    asr::writeCohereRepository(folder.path());
    const auto models = CoherePipeline::loadModels(folder.path(), folder.path(), folder.path(),
                                                   CoherePipeline::DecoderVariant::v2,
                                                   platform::ml::MLComputeUnits::cpuOnly);
    const CoherePipeline pipeline{CohereMelSpectrogram(CohereMelSpectrogram::Config::modelPreset())};
    struct Case {
        double tokensPerSecond;
        double seconds;
    };
    for (const Case &c : {Case{2.0, 35}, Case{2.88, 35}, Case{3.57, 35}, Case{4.5, 35}, Case{2.88, 90}, Case{4.5, 90},
                          Case{3.12, 300}, Case{4.5, 300}}) {
        const SpokenScript spoken = denseScript(c.tokensPerSecond, c.seconds, 7);
        SCOPED_TRACE(std::to_string(c.tokensPerSecond) + " tokens/s over " + std::to_string(c.seconds) + " s, " +
                     std::to_string(spoken.words.size()) + " words");
        const auto audio = asr::renderToneWords(spoken.script);
        const auto result = c.seconds <= 35 ? pipeline.transcribe(audio, models, CohereAsrConfig::Language::english,
                                                                  96, 1.0F, 0)
                                            : pipeline.transcribeLong(audio, models,
                                                                      CohereAsrConfig::Language::english, 96, 1.0F, 0);
        EXPECT_EQ(result.tokenIds.size(), spoken.words.size());
        EXPECT_EQ(result.text, asr::cohereStandInText(spoken.words));
    }
}

// True when `tokens` can be read in order out of `spoken` (nothing added, repeated or reordered).
bool inSpokenOrder(const std::vector<int> &tokens, const std::vector<int> &spoken) {
    auto next = spoken.begin();
    for (const int token : tokens) {
        next = std::find(next, spoken.end(), token);
        if (next == spoken.end())
            return false;
        ++next;
    }
    return true;
}

// The stand-ins written to `folder` and loaded for the CPU.
CoherePipeline::LoadedModels loadedStandIns(const testing::TemporaryDirectory &folder) {
    asr::writeCohereRepository(folder.path());
    return CoherePipeline::loadModels(folder.path(), folder.path(), folder.path(), CoherePipeline::DecoderVariant::v2,
                                      platform::ml::MLComputeUnits::cpuOnly);
}

// Dense speech at each rate and length through transcribe and transcribeLong with each token budget: no
// call adds, repeats or reorders a word; the default budget keeps every word the call hears; a smaller
// budget cuts each pass at budget + 1 tokens (a one-pass call keeps exactly the first ones) and says so
// in one warning per call.
void sweepBudgets(const std::vector<int> &budgets, const std::vector<double> &rates,
                  const std::vector<double> &lengths) {
    testing::TemporaryDirectory folder;
    const auto models = loadedStandIns(folder);
    const CoherePipeline pipeline{CohereMelSpectrogram(CohereMelSpectrogram::Config::modelPreset())};
    for (const double rate : rates) {
        for (const double seconds : lengths) {
            const DenseSpeech speech = denseSpeech(rate, seconds, 7);
            const auto audio = asr::renderToneWords(speech.spoken.script);
            const std::vector<int> spoken = toneTokens(speech.spoken.words);
            // One pass hears the first 35 s: surely every word that ends within them, perhaps one that starts.
            const auto wordsBefore = [&](int frame) {
                return static_cast<std::size_t>(std::count_if(speech.onsets.begin(), speech.onsets.end(),
                                                              [frame](int onset) { return onset < frame; }));
            };
            const std::size_t surelyInOnePass = wordsBefore(434), perhapsInOnePass = wordsBefore(438);
            const std::size_t windows =
                seconds <= 35 ? 1 : 1 + static_cast<std::size_t>(std::ceil((seconds - 35) / 30));
            for (const int budget : budgets) {
                for (const bool longForm : {false, true}) {
                    SCOPED_TRACE(std::to_string(rate) + " tokens/s over " + std::to_string(seconds) + " s, " +
                                 std::to_string(spoken.size()) + " words, maxNewTokens " + std::to_string(budget) +
                                 (longForm ? ", transcribeLong" : ", transcribe"));
                    testing::LogCapture log;
                    const auto english = CohereAsrConfig::Language::english;
                    const auto tokens = (longForm ? pipeline.transcribeLong(audio, models, english, budget, 1.0F, 0)
                                                  : pipeline.transcribe(audio, models, english, budget, 1.0F, 0))
                                            .tokenIds;
                    EXPECT_TRUE(inSpokenOrder(tokens, spoken)) << ::testing::PrintToString(tokens);
                    const bool onePass = !longForm || seconds <= 35;
                    const auto perPass = static_cast<std::size_t>(budget + 1);
                    const std::vector<std::string> warnings = log.messages();
                    const auto cuts = std::count_if(warnings.begin(), warnings.end(), [&](const std::string &m) {
                        return m.starts_with("maxNewTokens " + std::to_string(budget) + " cut ");
                    });
                    if (budget >= CoherePipeline::defaultMaxNewTokens) {
                        if (onePass) {
                            EXPECT_GE(tokens.size(), std::min(spoken.size(), surelyInOnePass));
                        } else {
                            EXPECT_EQ(tokens, spoken);
                        }
                        EXPECT_EQ(cuts, 0);
                        continue;
                    }
                    // The first pass keeps its first words; a one-pass call nothing else.
                    const std::vector<int> first(spoken.begin(), spoken.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                                      perPass, surelyInOnePass)));
                    ASSERT_GE(tokens.size(), first.size());
                    EXPECT_TRUE(std::equal(first.begin(), first.end(), tokens.begin()));
                    if (onePass) {
                        EXPECT_LE(tokens.size(), std::min(perPass, perhapsInOnePass));
                    }
                    EXPECT_LE(tokens.size(), windows * perPass);
                    if (perPass < surelyInOnePass) {
                        EXPECT_EQ(cuts, 1) << ::testing::PrintToString(warnings);
                    } else if (perPass > perhapsInOnePass + 1) {
                        EXPECT_EQ(cuts, 0) << ::testing::PrintToString(warnings);
                    }
                }
            }
        }
    }
}

// A sample of the sweep below.
TEST(CohereEndToEnd, NoBudgetRateOrLengthAddsAWord) {
    sweepBudgets({0, 6, 7, 16, 24, CoherePipeline::defaultMaxNewTokens}, {2, 6}, {20, 35, 90});
}

TEST(CohereEndToEnd, ExhaustiveBudgetSweep) {
    std::vector<int> budgets;
    for (int budget = 0; budget <= 24; ++budget)
        budgets.push_back(budget);
    budgets.push_back(CoherePipeline::defaultMaxNewTokens);
    sweepBudgets(budgets, {2, 3, 4, 5, 6}, {20, 35, 90});
}

// The stand-in decoder as a real one behaves on noise or music: once it would say "ut" (noise is a train
// of "ut"s in speech without it), it never ends and says one round of three tokens that no tone word has
// again and again, until the pass's step limit.
class LoopsOnNoise : public platform::ml::Model {
public:
    static constexpr int kRound[3] = {1000, 1001, 1002};

    explicit LoopsOnNoise(CoherePipeline::ModelPointer decoder) : decoder_(std::move(decoder)) {}

    const platform::ml::MLModelDescription &modelDescription() const override { return decoder_->modelDescription(); }

    std::unique_ptr<platform::ml::MLFeatureProvider>
    predict(const platform::ml::MLFeatureProvider &input, platform::ml::MLState *state,
            const platform::ml::MLPredictionOptions &options) const override {
        auto output = decoder_->predict(input, state, options);
        const auto step = static_cast<int>(input.multiArray("position_id")->value(0));
        const auto logits = *output->multiArray("logits");
        const auto scores = logits.toFloats();
        const auto chosen = static_cast<int>(std::max_element(scores.begin(), scores.end()) - scores.begin());
        std::lock_guard lock(mutex_);
        if (step == 0)
            rounds_ = -1;
        if (rounds_ < 0 && step >= 9 && chosen == toneToken("ut"))
            rounds_ = 0;
        if (rounds_ < 0)
            return output;
        std::map<std::string, platform::ml::MLMultiArray> arrays;
        for (const auto &name : output->featureNames())
            arrays.insert_or_assign(name, *output->multiArray(name));
        platform::ml::MLMultiArray looped(logits.shape(), platform::ml::MLMultiArrayDataType::float32);
        looped.setValue(kRound[rounds_++ % 3], 10.0);
        arrays.insert_or_assign("logits", looped);
        return std::make_unique<platform::ml::MLDictionaryFeatureProvider>(arrays);
    }

private:
    CoherePipeline::ModelPointer decoder_;
    mutable std::mutex mutex_;
    mutable int rounds_ = -1;
};

// Speech at 2 tokens a second with noise from `noiseFrom` for `noiseSeconds`, over `seconds` in all.
struct NoisySpeech {
    DenseSpeech speech;
    std::size_t before; // words said before the noise
    int noiseStart;     // frames
};

NoisySpeech noisySpeech(double seconds, double noiseFrom, double noiseSeconds) {
    NoisySpeech noisy;
    std::uint32_t seed = 11;
    std::size_t previous = 7;
    appendDenseSpeech(noisy.speech, 2.0, static_cast<int>(noiseFrom * 12.5), seed, previous, false);
    noisy.before = noisy.speech.spoken.words.size();
    noisy.noiseStart = noisy.speech.frames;
    const auto noiseFrames = static_cast<int>(noiseSeconds * 12.5);
    for (int frame = 0; frame + 3 <= noiseFrames; frame += 3)
        noisy.speech.spoken.script.insert(noisy.speech.spoken.script.end(), {{"ut", 2}, {"", 1}});
    noisy.speech.frames += noiseFrames / 3 * 3;
    appendDenseSpeech(noisy.speech, 2.0, static_cast<int>(seconds * 12.5) - noisy.speech.frames, seed, previous, false);
    return noisy;
}

// A decoder that loops on noise anywhere in a recording of any length costs only the stretch it cannot
// decode whole: every word before the noise comes back, then one round of the loop (once, even where
// overlapping windows both keep it), then the words after it from at most 25 s past its start, with a
// warning naming the stretch, which holds every word lost.
TEST(CohereEndToEnd, ALoopOnNoiseCostsOnlyItsStretch) {
    testing::TemporaryDirectory folder;
    asr::writeCohereRepository(folder.path());
    const auto models = CoherePipeline::loadModels(
        folder.path(), folder.path(), folder.path(), CoherePipeline::DecoderVariant::v2,
        platform::ml::MLComputeUnits::cpuOnly,
        [](const fs::path &bundle,
           const platform::ml::MLModelConfiguration &configuration) -> CoherePipeline::ModelPointer {
            auto model = platform::ml::MLModel::load(bundle, configuration);
            if (bundle.filename() == "cohere_encoder.mlmodelc")
                return model;
            return std::make_shared<LoopsOnNoise>(std::move(model));
        });
    const CoherePipeline pipeline{CohereMelSpectrogram(CohereMelSpectrogram::Config::modelPreset())};
    struct Case {
        double seconds, noiseFrom, noiseSeconds;
    };
    for (const Case &c :
         {Case{20, 8, 2}, Case{35, 20, 2}, Case{36, 20, 2}, Case{65, 31, 2}, Case{90, 2, 2}, Case{90, 61, 3},
          Case{90, 20, 4}, Case{90, 40, 10}}) {
        const NoisySpeech noisy = noisySpeech(c.seconds, c.noiseFrom, c.noiseSeconds);
        const auto audio = asr::renderToneWords(noisy.speech.spoken.script);
        const std::vector<int> spoken = toneTokens(noisy.speech.spoken.words);
        for (const bool longForm : {false, true}) {
            if (!longForm && c.seconds > 35)
                continue;
            SCOPED_TRACE(std::to_string(c.seconds) + " s, noise from " + std::to_string(c.noiseFrom) + " s" +
                         (longForm ? ", transcribeLong" : ", transcribe"));
            testing::LogCapture log;
            const auto tokens =
                (longForm ? pipeline.transcribeLong(audio, models, CohereAsrConfig::Language::english, 96, 1.0F, 0)
                          : pipeline.transcribe(audio, models, CohereAsrConfig::Language::english, 96, 1.0F, 0))
                    .tokenIds;
            // The words before the noise, one round, then the rest of the words from some point on.
            std::vector<int> expected(spoken.begin(), spoken.begin() + static_cast<std::ptrdiff_t>(noisy.before));
            expected.insert(expected.end(), std::begin(LoopsOnNoise::kRound), std::end(LoopsOnNoise::kRound));
            ASSERT_GE(tokens.size(), expected.size()) << ::testing::PrintToString(tokens);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), tokens.begin()))
                << ::testing::PrintToString(tokens);
            const std::size_t after = tokens.size() - expected.size();
            EXPECT_TRUE(std::equal(tokens.end() - static_cast<std::ptrdiff_t>(after), tokens.end(),
                                   spoken.end() - static_cast<std::ptrdiff_t>(after)))
                << ::testing::PrintToString(tokens);
            const std::size_t farAfter = static_cast<std::size_t>(
                std::count_if(noisy.speech.onsets.begin(), noisy.speech.onsets.end(),
                              [&](int onset) { return onset >= noisy.noiseStart + 25 * 12.5; }));
            EXPECT_GE(after, farAfter);
            ASSERT_EQ(log.messages().size(), 1U)
                << ::testing::PrintToString(log.messages()) << tokens.size() << " of " << spoken.size();
            EXPECT_TRUE(log.messages().front().find("cannot be decoded whole within the decoder's limit of 97 tokens "
                                                    "a pass (maxNewTokens 96); kept what was decoded of it before it "
                                                    "began to repeat") != std::string::npos)
                << log.messages().front();
            double from = 0, to = 0;
            ASSERT_EQ(std::sscanf(log.messages().front().c_str(), "The audio from %lf s to %lf s", &from, &to), 2);
            for (std::size_t k = noisy.before; k + after < spoken.size(); ++k) {
                const double onset = noisy.speech.onsets[k] * 0.08;
                EXPECT_TRUE(onset >= from - 0.08 && onset < to) << "word " << k << " at " << onset << " s is lost";
            }
        }
    }
}

// How many of `heard`'s tokens the closest reading of `said` (a longest common sequence) cannot place.
std::size_t tokensAdded(const std::vector<int> &said, const std::vector<int> &heard) {
    std::vector<std::size_t> common(heard.size() + 1, 0), next(heard.size() + 1, 0);
    for (std::size_t i = said.size(); i-- > 0;) {
        for (std::size_t j = heard.size(); j-- > 0;)
            next[j] = said[i] == heard[j] ? common[j + 1] + 1 : std::max(common[j], next[j + 1]);
        std::swap(common, next);
    }
    return heard.size() - common[0];
}

// Tone words at about 1.4 a second, whose words last long enough to lie across an overlap's start, with
// budgets that cut a window's pass just inside its overlap with the next: each word comes back once, and
// where no warning names a cut, every word comes back.
TEST(CohereEndToEnd, APassCutInsideAnOverlapKeepsEachWordOnce) {
    testing::TemporaryDirectory folder;
    const auto models = loadedStandIns(folder);
    const CoherePipeline pipeline{CohereMelSpectrogram(CohereMelSpectrogram::Config::modelPreset())};
    const auto audio = asr::renderAperiodicToneWordSpeech(1.0);
    const std::vector<int> said = asr::aperiodicToneWordTokens(1.0);
    for (int budget = 40; budget <= 47; ++budget) {
        SCOPED_TRACE("maxNewTokens " + std::to_string(budget));
        testing::LogCapture log;
        const auto tokens =
            pipeline.transcribeLong(audio, models, CohereAsrConfig::Language::english, budget, 1.0F, 0).tokenIds;
        EXPECT_EQ(tokensAdded(said, tokens), 0U) << ::testing::PrintToString(tokens);
        if (log.messages().empty()) {
            EXPECT_EQ(tokens, said);
        }
    }
}

} // namespace
} // namespace sonvale
