/*
 * Checks the fixed tables and value types that the rest of the engine relies on: variants and
 * their voices, repositories, stage names, error texts and the result type. Expected values are
 * written out by hand and compared with what the types return, so a changed name, count or order
 * fails here first. Several tests pair an expected row with an entry of allCases() by index, which
 * makes the order of the cases part of what is checked. A small builder makes synthesis results
 * with known contents, and the concatenation tests join them and compare each field with a sum or
 * list worked out by hand.
 */
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Repo.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneConstants.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneError.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneVariant.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneStage.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneSynthesisResult.hpp"
#include "Sonvale/TTS/KokoroAne/V3/KokoroAneVersion.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

namespace sonvale {
namespace {

using C = KokoroAneConstants;

TEST(KokoroAneVariant, TablesOfTheFiveVariants) {
    struct Row {
        KokoroAneVariant variant;
        const char *raw;
        Repo repo;
        const char *voice;
        std::size_t voices;
        bool subdir;
    };
    // The rows stand in the order of allCases(), since the loop pairs the two by index. English,
    // Spanish and French share one repository and keep their voices outside a subfolder, while
    // Mandarin and Japanese have repositories of their own and use one.
    const std::vector<Row> rows{{KokoroAneVariant::english, "english", Repo::kokoroAne, "af_heart", 54, false},
                                {KokoroAneVariant::mandarin, "mandarin", Repo::kokoroAneZh, "zf_001", 103, true},
                                {KokoroAneVariant::japanese, "japanese", Repo::kokoroAneJa, "jf_alpha", 5, true},
                                {KokoroAneVariant::spanish, "spanish", Repo::kokoroAne, "ef_dora", 3, false},
                                {KokoroAneVariant::french, "french", Repo::kokoroAne, "ff_siwis", 1, false}};
    // Stops the test on a different count, because the loop below indexes allCases() with
    // positions taken from the rows.
    ASSERT_EQ(KokoroAneVariant::allCases().size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row &row = rows[i];
        EXPECT_EQ(KokoroAneVariant::allCases()[i].value(), row.variant.value());
        EXPECT_EQ(row.variant.rawValue(), row.raw);
        EXPECT_EQ(KokoroAneVariant::fromRawValue(row.raw)->value(), row.variant.value());
        EXPECT_EQ(row.variant.repo(), row.repo) << row.raw;
        EXPECT_EQ(row.variant.defaultVoice(), row.voice);
        const auto &known = row.variant.knownVoices();
        EXPECT_EQ(known.size(), row.voices) << row.raw;
        // A set keeps one copy of equal names, so a voice listed twice would make it smaller than
        // the list.
        EXPECT_EQ(std::set<std::string>(known.begin(), known.end()).size(), known.size())
            << "duplicates in " << row.raw;
        // The default voice has to be one of the known voices, or a call that names no voice would
        // ask for one the variant does not list.
        EXPECT_NE(std::find(known.begin(), known.end(), row.voice), known.end()) << row.raw;
        EXPECT_EQ(row.variant.useVoicesSubdir(), row.subdir);
    }
    // Raw values match exactly: another letter case, a blank on either side or an empty string
    // yields no variant, and nothing is trimmed or folded first.
    for (const char *raw : {"English", "V3", " english", "english ", ""})
        EXPECT_FALSE(KokoroAneVariant::fromRawValue(raw)) << raw;
    EXPECT_EQ(KokoroAneVersion::fromRawValue("v3")->value(), KokoroAneVersion::v3);
    EXPECT_EQ(KokoroAneVersion::fromRawValue("legacy")->value(), KokoroAneVersion::legacy);
    for (const char *raw : {"V3", "Legacy", " v3", ""})
        EXPECT_FALSE(KokoroAneVersion::fromRawValue(raw)) << raw;
}

TEST(KokoroAneConstants, VoiceListsKeepTheirOrderAndEnds) {
    const auto &mandarin = C::mandarinVoices();
    EXPECT_EQ(mandarin[0], "af_maple");
    EXPECT_EQ(mandarin[3], "zf_001");
    // Three names come before "zf_001" at index 3, so "zf_099" sits at index 57 and "zm_009" right
    // after it at 58. A name added or removed earlier in the list shifts these positions and fails
    // the test.
    EXPECT_EQ(mandarin[3 + 54], "zf_099");
    EXPECT_EQ(mandarin[3 + 55], "zm_009");
    EXPECT_EQ(mandarin.back(), "zm_100");
    EXPECT_EQ(C::englishVoices().front(), "af_alloy");
    EXPECT_EQ(C::englishVoices()[28], "ef_dora");
    EXPECT_EQ(C::englishVoices().back(), "zm_yunyang");
    EXPECT_EQ(C::japaneseG2PFiles(),
              (std::vector<std::string>{"sys.dic", "unk.dic", "char.bin", "matrix.bin", "ja_words.txt"}));
    // The two extra tokens are the boundary tokens put around a phoneme sequence, so the longest
    // permitted sequence of 510 takes 512 input tokens.
    EXPECT_EQ(C::maxInputTokens, C::maxPhonemeLength + 2);
}

TEST(KokoroAneConstants, CatalogueNamesAgreeWithTheRepositories) {
    EXPECT_EQ(C::g2pRemoteRepo(), Repo(Repo::kokoroAne).remotePath());
    // The three repositories share one remote path and differ by the subfolder within it. That
    // subfolder therefore has to be part of the local folder name too, or their downloads would
    // land on top of each other.
    for (const auto &[repo, sub] :
         {std::pair{Repo(Repo::kokoroAne), "ANE"}, std::pair{Repo(Repo::kokoroAneZh), "ANE-zh"},
          std::pair{Repo(Repo::kokoroAneJa), "ANE-ja"}}) {
        EXPECT_EQ(repo.remotePath(), C::g2pRemoteRepo());
        EXPECT_EQ(repo.subPath(), std::optional<std::string>(sub));
        // Drops the owner from an "owner/name" path, so the local folder becomes "name/ANE".
        // Without a slash, find() gives npos, adding 1 wraps to 0 and the whole path is kept.
        const std::string repository = repo.remotePath().substr(repo.remotePath().find('/') + 1);
        EXPECT_EQ(repo.folderName(), repository + "/" + sub);
        EXPECT_EQ(repo.revision(), "main");
    }
    EXPECT_EQ(Repo(Repo::kokoro).folderName(), "kokoro");
    EXPECT_FALSE(Repo(Repo::kokoro).subPath());
    // Gathers the bundle names of the stages, so that each model in the download list can be
    // matched to a stage that loads it.
    std::set<std::string> bundles;
    for (const KokoroAneStage stage : KokoroAneStage::allCases())
        bundles.emplace(stage.bundleName());
    EXPECT_EQ(ModelNames::KokoroAne::requiredCoreMLModels().size(), 7u);
    for (const auto &name : ModelNames::KokoroAne::requiredCoreMLModels())
        EXPECT_EQ(bundles.count(std::string(name)), 1u) << name;
    EXPECT_EQ(ModelNames::G2P::requiredModels().size(), 3u);
    EXPECT_EQ(ModelNames::MultilingualG2P::requiredModels().size(), 2u);
}

TEST(KokoroAneError, DescriptionsAreVerbatim) {
    // The position of the rows matters, as the end of the test picks one by index. The empty voice
    // list shows that the sentence still ends in "Available: ", and the count of 3 that the text
    // states the limit without comparing the count with it.
    const std::vector<std::pair<KokoroAneError, std::string>> cases{
        {KokoroAneError::modelNotLoaded("vocab.json"),
         "KokoroAne model 'vocab.json' not loaded. Call initialize() first."},
        {KokoroAneError::downloadFailed("offline"), "KokoroAne download failed: offline"},
        {KokoroAneError::vocabMissing("/m/vocab.json"), "KokoroAne vocab.json not found at /m/vocab.json."},
        {KokoroAneError::vocabParseFailed("/m/v.json", "expected: x"),
         "KokoroAne vocab.json at /m/v.json is malformed: expected: x"},
        {KokoroAneError::voicePackMissing("/v/a.bin"), "KokoroAne voice pack not found at /v/a.bin."},
        {KokoroAneError::voiceNotFound("x", KokoroAneVariant::french, {"ff_siwis", "ff_b"}),
         "KokoroAne voice 'x' is not available for the french variant. Available: ff_siwis, ff_b"},
        {KokoroAneError::voiceNotFound("x", KokoroAneVariant::japanese, {}),
         "KokoroAne voice 'x' is not available for the japanese variant. Available: "},
        {KokoroAneError::invalidVoicePack("bad"), "KokoroAne voice pack is invalid: bad"},
        {KokoroAneError::phonemeSequenceTooLong(600), "KokoroAne phoneme sequence has 600 characters (max 510)."},
        {KokoroAneError::phonemeSequenceTooLong(3), "KokoroAne phoneme sequence has 3 characters (max 510)."},
        {KokoroAneError::inputProcessingFailed("no letters"), "KokoroAne input processing failed: no letters"},
        {KokoroAneError::acousticFramesExceedCap(2100, 2000),
         "KokoroAne PostAlbert produced T_a=2100 frames > MAX_FRAMES=2000. Chunk the input."},
        {KokoroAneError::predictionFailed("noise", std::make_exception_ptr(std::runtime_error("boom"))),
         "KokoroAne stage 'noise' failed: boom"},
        {KokoroAneError::unexpectedOutputShape("tail", "[1, 2]", "[3]"),
         "KokoroAne stage 'tail' returned unexpected shape (expected [1, 2], got [3])."},
        {KokoroAneError::nonFiniteModelOutput("vocoder", "audio"),
         "KokoroAne stage 'vocoder' returned non-finite values in 'audio'. The CoreML runtime mis-executed the model "
         "on this OS (seen on iOS 27 betas, see Sonvale issue #738)."},
        {KokoroAneError::audioConversionFailed("disk"), "KokoroAne audio conversion failed: disk"},
    };
    std::set<KokoroAneErrorCode> kinds;
    for (const auto &[error, description] : cases) {
        EXPECT_EQ(std::string(error.what()), description);
        EXPECT_EQ(error.domain(), KokoroAneError::errorDomain);
        kinds.insert(error.kind());
    }
    // There are sixteen rows, but voiceNotFound and phonemeSequenceTooLong appear twice each,
    // which leaves fourteen distinct kinds. A new kind needs a row here and a higher number.
    EXPECT_EQ(kinds.size(), 14u);
    // Index 12 is the predictionFailed row, built with an exception pointer that the error has to
    // keep for its caller. A row inserted above it would move this index.
    EXPECT_TRUE(cases[12].first.underlying());
}

TEST(KokoroAneStage, ChainOrderRawValuesAndBundles) {
    // The order is that in which the stages run, from "albert" to "tail". Some bundle names carry
    // a "_v2" and others do not, so a bundle name cannot be derived from the raw value.
    const std::vector<std::pair<const char *, const char *>> expected{
        {"albert", "KokoroAlbert.mlmodelc"},       {"postAlbert", "KokoroPostAlbert.mlmodelc"},
        {"alignment", "KokoroAlignment.mlmodelc"}, {"prosody", "KokoroProsody_v2.mlmodelc"},
        {"noise", "KokoroNoise_v2.mlmodelc"},      {"vocoder", "KokoroVocoder.mlmodelc"},
        {"tail", "KokoroTail_v2.mlmodelc"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const KokoroAneStage stage = KokoroAneStage::allCases()[i];
        EXPECT_EQ(stage.rawValue(), expected[i].first);
        EXPECT_EQ(stage.bundleName(), expected[i].second);
        EXPECT_EQ(KokoroAneStage::fromRawValue(expected[i].first)->value(), stage.value());
    }
    // A stage is found by its exact raw value; neither another letter case nor the name of its
    // bundle will do.
    EXPECT_FALSE(KokoroAneStage::fromRawValue("Albert"));
    EXPECT_FALSE(KokoroAneStage::fromRawValue("KokoroAlbert.mlmodelc"));
}

// Builds a result whose token count and ids follow from the number of samples, so that joined
// results show which part each value came from. Two samples give 4 encoder tokens and the ids {0,
// 2, 0}.
KokoroAneSynthesisResult result(std::vector<float> samples, std::int64_t rate, bool fast, double albert,
                                double generator) {
    KokoroAneSynthesisResult r;
    r.samples = std::move(samples);
    r.sampleRate = rate;
    // Reads the size from the member, because the parameter has just been moved from and no longer
    // holds the samples.
    r.encoderTokens = static_cast<std::int64_t>(r.samples.size()) + 2;
    r.acousticFrames = 10;
    r.inputIds = {0, static_cast<std::int32_t>(r.samples.size()), 0};
    r.predictedDurations = {1, 2, 3};
    r.normalizedText = "text";
    r.phonemes = "ph";
    r.timings.albert = albert;
    r.timings.generator = generator;
    r.usedFastVocoder = fast;
    return r;
}

TEST(KokoroAneSynthesisResult, ConcatenatingNoneOneAndMixed) {
    // Joining nothing is allowed and gives an empty result at 24000 Hz with zero timings, not an
    // error.
    const auto none = KokoroAneSynthesisResult::concatenating({});
    EXPECT_TRUE(none.samples.empty());
    EXPECT_EQ(none.sampleRate, 24000);
    EXPECT_FALSE(none.usedFastVocoder);
    EXPECT_EQ(none.timings, KokoroAneStageTimings{});
    EXPECT_EQ(none.encoderTokens + none.acousticFrames, 0);

    const std::vector<KokoroAneSynthesisResult> one{result({0.5f, -0.5f}, 22050, true, 3, 4)};
    const auto single = KokoroAneSynthesisResult::concatenating(one);
    EXPECT_EQ(single.samples, one[0].samples);
    EXPECT_EQ(single.sampleRate, 22050);
    EXPECT_EQ(single.timings, one[0].timings);
    EXPECT_EQ(single.inputIds, one[0].inputIds);
    EXPECT_TRUE(single.usedFastVocoder);
    // The texts are dropped even when a single part is joined, although the builder set both. A
    // caller that wants them in the joined result has to fill them in afterwards.
    EXPECT_FALSE(single.normalizedText);
    EXPECT_EQ(single.phonemes, "");

    const std::vector<KokoroAneSynthesisResult> mixed{result({1}, 24000, true, 1, 0.5),
                                                      result({2, 3}, 16000, false, 2, 0.25)};
    const auto joined = KokoroAneSynthesisResult::concatenating(mixed);
    EXPECT_EQ(joined.samples, (std::vector<float>{1, 2, 3}));
    // The first part decides the rate. The second part's 16000 is ignored and its samples are
    // appended as they are, without resampling.
    EXPECT_EQ(joined.sampleRate, 24000);
    // The first part counts 1 + 2 = 3 tokens and the second 2 + 2 = 4. Counters and timings are
    // added up, while samples, ids and durations are appended in the order of the parts.
    EXPECT_EQ(joined.encoderTokens, 3 + 4);
    EXPECT_EQ(joined.acousticFrames, 20);
    EXPECT_EQ(joined.inputIds, (std::vector<std::int32_t>{0, 1, 0, 0, 2, 0}));
    EXPECT_EQ(joined.predictedDurations, (std::vector<std::int32_t>{1, 2, 3, 1, 2, 3}));
    EXPECT_DOUBLE_EQ(joined.timings.albert, 3);
    EXPECT_DOUBLE_EQ(joined.timings.generator, 0.75);
    EXPECT_DOUBLE_EQ(joined.timings.totalMs(), 3.75);
    // The second part did not use the fast vocoder, and that outweighs the first, which did.
    EXPECT_FALSE(joined.usedFastVocoder);
}

TEST(KokoroAneSynthesisResult, DurationAndTotals) {
    KokoroAneSynthesisResult r;
    r.samples.assign(48000, 0.0f);
    // 48000 samples at the default rate of 24000 last 2 seconds.
    EXPECT_DOUBLE_EQ(r.durationSeconds(), 2.0);
    KokoroAneStageTimings timings;
    timings.albert = 1, timings.postAlbert = 2, timings.alignment = 3, timings.prosody = 4;
    timings.noise = 5, timings.vocoder = 6, timings.tail = 7;
    // The seven stages take 1 to 7 ms, 28 in all. The decoder time set next is added on top, so
    // the total covers more than these seven fields.
    EXPECT_DOUBLE_EQ(timings.totalMs(), 28);
    timings.decoder = 0.5;
    EXPECT_DOUBLE_EQ(timings.totalMs(), 28.5);
}

} // namespace
} // namespace sonvale
