/*
 * Checks how the Mandarin and Japanese text-to-phoneme converters are obtained from a model store
 * and how a manager routes text to them. Some tests take a converter straight from the store;
 * others go through resolveFrontend or synthesizeDetailed, where text either passes through as
 * ready phonemes, reaches a converter or is refused. Model loads go to a fake loader, and the
 * fixture hub supplies the assets, so a test shapes the outcome by removing files or registering a
 * scripted model before the store loads. Log messages serve as evidence of what was loaded, which
 * makes the order of the log checks matter.
 */
#include "KokoroStoreFixture.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Japanese/JapaneseG2P.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinBopomofoMap.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneError.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneManager.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneSynthesisResult.hpp"
#include "support/BlankTexts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace sonvale {
namespace {
namespace kokoro_mandarin_japanese_frontends_test {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using testing::ScriptedModel;

constexpr const char *kStore = "KokoroAneModelStore";

// Builds expected phonemes through the same bopomofo table as the converter, so these comparisons
// test the chosen reading and tone, not the encoding itself. An unknown base fails at value()
// instead of yielding an empty expectation.
std::string syllable(const std::string &base, int tone) {
    return MandarinBopomofoMap::encode(base, tone, false).value();
}

// Turns a thrown KokoroAneError into its message. If nothing is thrown, the placeholder matches
// none of the expected substrings, so the check fails and shows why; other exception types pass
// through and fail the test.
std::string refusal(const std::function<void()> &action) {
    try {
        action();
    } catch (const KokoroAneError &error) {
        return error.what();
    }
    return "(no error)";
}

class KokoroMandarinJapaneseFrontendsTest : public testing::KokoroHubTest {
protected:
    // Each call gives a separate store, but all of them share this fixture's loader, so its models
    // and recorded requests are common to every store in a test.
    std::shared_ptr<KokoroAneModelStore> makeStore(KokoroAneVariant variant) {
        return std::make_shared<KokoroAneModelStore>(std::nullopt, KokoroAneComputeUnits::cpuOnly(), variant,
                                                     loader.loader());
    }
    // A polyphone model whose logits make every fixture polyphone take its catalog's ㄏㄤˊ label.
    void answerPolyphonesWithHang() {
        loader.models["g2pw.mlmodelc"] = std::make_shared<ScriptedModel>(
            platform::ml::MLModelDescription{}, [](const ScriptedModel::Arrays &, std::size_t) {
                platform::ml::MLMultiArray logits({1, 8}, platform::ml::MLMultiArrayDataType::float32);
                // The 5 at index 2 outweighs the zeros whatever the input is, so the third label
                // wins for each character asked about.
                logits.assignFloats(std::vector<float>{0, 0, 5, 0, 0, 0, 0, 0});
                return ScriptedModel::Arrays{{"logits", logits}};
            });
    }
    testing::FakeStageLoader loader;
};

TEST_F(KokoroMandarinJapaneseFrontendsTest, PipelinesAreRefusedOnOtherOrUnloadedStores) {
    // Neither store is loaded. The english one still reports the wrong variant rather than the
    // missing load, which pins the variant check as the first of the two.
    const auto english = makeStore(KokoroAneVariant::english);
    const auto mandarin = makeStore(KokoroAneVariant::mandarin);
    EXPECT_THAT(refusal([&] { english->mandarinG2PPipeline(); }),
                HasSubstr("Mandarin G2P requested on a non-mandarin store"));
    EXPECT_THAT(refusal([&] { mandarin->mandarinG2PPipeline(); }), HasSubstr("Mandarin G2P (repo not initialized)"));
    EXPECT_THAT(refusal([&] { mandarin->japaneseG2PPipeline(); }),
                HasSubstr("Japanese G2P requested on a non-japanese store"));
    // Refusals must happen before anything is fetched from the hub.
    EXPECT_EQ(hub.requestCount(), 0u);
}

TEST_F(KokoroMandarinJapaneseFrontendsTest, MandarinPipelineRunsWithoutTheOptionalAssets) {
    // The files have to go before loadIfNeeded, or the store would pick them up.
    for (const char *file : {"jieba_hmm_start.bin", "jieba_hmm_trans.bin", "jieba_hmm_emit.bin"})
        hub.remove(std::string("ANE-zh/assets/") + file);
    hub.remove("ANE-zh/g2pw/vocab.txt");
    const auto store = makeStore(KokoroAneVariant::mandarin);
    store->loadIfNeeded();
    const auto converter = store->mandarinG2PPipeline();
    EXPECT_EQ(converter.jiebaHmm(), nullptr);
    EXPECT_EQ(converter.g2pw(), nullptr);
    EXPECT_THAT(messages(kStore), Contains("Loaded Mandarin G2P (phrases=7, singles=15, jieba=false, g2pw=off)"));
    // With no polyphone model the dictionary reading stands: xing, tone 2. The next test gets a
    // different reading for the same character once the model is on.
    EXPECT_EQ(converter.phonemize("行"), syllable("xing", 2));
}

TEST_F(KokoroMandarinJapaneseFrontendsTest, MandarinPipelineLoadsTheHmmAndThePolyphoneModel) {
    // The scripted model must be registered before the store asks the loader for it.
    answerPolyphonesWithHang();
    const auto store = makeStore(KokoroAneVariant::mandarin);
    store->loadIfNeeded();
    const auto converter = store->mandarinG2PPipeline();
    EXPECT_THAT(messages(kStore), Contains("Loaded jieba HMM tables (emit chars=6)"));
    EXPECT_THAT(messages(kStore), Contains("Loaded Mandarin G2P (phrases=7, singles=15, jieba=true, g2pw=on)"));
    EXPECT_EQ(converter.phonemize("行"), "ㄏㄤ2");
    const auto requests = loader.requests();
    // Stops the test here, because back() on an empty list is undefined behaviour.
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().bundle, "g2pw.mlmodelc");
    // The polyphone model asks for its own compute units, although the store was created with
    // cpuOnly.
    EXPECT_EQ(requests.back().configuration.computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);

    // A broken catalog leaves the converter dictionary-only, with an info line.
    const fs::path catalog = languageFolder("ANE-zh") / "g2pw" / "POLYPHONIC_CHARS.txt";
    // The temporary stream closes at the end of this statement, so the new content is on disk
    // before the reload. Its first column holds two hanzi where the parser accepts one.
    std::ofstream(catalog, std::ios::trunc) << "重庆 ㄔㄨㄥˊ\n";
    // Drops the loaded state so that the next load reads the catalog again.
    store->cleanup();
    store->loadIfNeeded();
    EXPECT_EQ(store->mandarinG2PPipeline().g2pw(), nullptr);
    EXPECT_THAT(messages(kStore, AppLogger::Level::info),
                Contains("g2pW load failed (POLYPHONIC_CHARS.txt parse error: expected single hanzi in column 1, "
                         "got '重庆') \u2014 Mandarin G2P will run dict-only"));
}

TEST_F(KokoroMandarinJapaneseFrontendsTest, CustomLexiconReachesBuiltAndRebuiltConverters) {
    const auto store = makeStore(KokoroAneVariant::mandarin);
    KokoroAneManager manager(KokoroAneVariant::mandarin, std::nullopt, std::nullopt, std::nullopt, store);
    EXPECT_EQ(manager.resolveFrontend("你").phonemes, syllable("ni", 3));
    // The converter already exists from the call above, so this covers handing a lexicon to a live
    // converter. The entry changes 你 from tone 3 to tone 2.
    manager.setMandarinCustomLexicon(MandarinCustomLexicon(MandarinCustomLexicon::TokenTexts{{"你", {"ni2"}}}));
    EXPECT_EQ(manager.resolveFrontend("你").phonemes, syllable("ni", 2));
    // Forces the next resolveFrontend to rebuild the converter, and the lexicon must survive that
    // without being set again.
    store->cleanup();
    EXPECT_EQ(manager.resolveFrontend("你").phonemes, syllable("ni", 2));
    EXPECT_EQ(store->mandarinG2PPipeline().customLexicon().count(), 1u);
}

TEST_F(KokoroMandarinJapaneseFrontendsTest, MandarinTextWithoutHanPassesAsPhonemes) {
    const auto store = makeStore(KokoroAneVariant::mandarin);
    KokoroAneManager manager(KokoroAneVariant::mandarin, std::nullopt, std::nullopt, std::nullopt, store);
    const auto pinyin = manager.resolveFrontend("ni hao");
    EXPECT_EQ(pinyin.normalizedText, std::nullopt);
    EXPECT_EQ(pinyin.phonemes, "ni hao");
    // Has to run before the Han text below, which may load the converter and log this very
    // message.
    EXPECT_THAT(messages(kStore), ::testing::Not(Contains(HasSubstr("Loaded Mandarin G2P"))));

    const auto han = manager.resolveFrontend("你好。");
    EXPECT_EQ(han.normalizedText, std::optional<std::string>("你好。"));
    // Two third tones in a row shift the first to tone 2, so ni3 hao3 becomes ni2 hao3. The
    // full-width stop comes out as an ASCII one, while normalizedText keeps the original.
    EXPECT_EQ(han.phonemes, syllable("ni", 2) + syllable("hao", 3) + ".");
}

TEST_F(KokoroMandarinJapaneseFrontendsTest, TextWithNothingTheVoiceCanSpeakIsRefused) {
    KokoroAneManager mandarin(KokoroAneVariant::mandarin, std::nullopt, std::nullopt, std::nullopt,
                              makeStore(KokoroAneVariant::mandarin));
    // The first text contains the Han character 私, so having Han in it is not enough to be
    // accepted. The others are half-width katakana and lone punctuation.
    for (const std::string text : {"私は", "ｶﾞｯｺｳ", "。"}) {
        try {
            mandarin.synthesizeDetailed(text);
            // ADD_FAILURE does not abort, so the remaining texts are still tried.
            ADD_FAILURE() << "no refusal for " << text;
        } catch (const KokoroAneError &error) {
            EXPECT_EQ(error.kind(), KokoroAneErrorCode::inputProcessingFailed) << text;
            EXPECT_EQ(std::string(error.what()),
                      "KokoroAne input processing failed: the text has nothing the mandarin voice can speak: '" + text +
                          "'");
        }
    }
}

TEST_F(KokoroMandarinJapaneseFrontendsTest, BlankTextsOfEveryKindAreRefusedBeforeAConverter) {
    // Both variants must give the same error kind and wording, with the blank text quoted
    // unchanged. The wording differs from that for visible text the voice cannot speak.
    for (const auto variant : {KokoroAneVariant::mandarin, KokoroAneVariant::japanese}) {
        KokoroAneManager manager(variant, std::nullopt, std::nullopt, std::nullopt, makeStore(variant));
        for (const auto &blank : testing::blankTexts) {
            const std::string text(blank.text);
            try {
                manager.synthesizeDetailed(text);
                ADD_FAILURE() << "no refusal for " << blank;
            } catch (const KokoroAneError &error) {
                EXPECT_EQ(error.kind(), KokoroAneErrorCode::inputProcessingFailed) << blank;
                EXPECT_EQ(std::string(error.what()),
                          "KokoroAne input processing failed: G2P produced no phonemes for '" + text + "'.");
            }
        }
    }
}

TEST_F(KokoroMandarinJapaneseFrontendsTest, JapanesePipelineWorksOnANeverLoadedStore) {
    const auto store = makeStore(KokoroAneVariant::japanese);
    const auto converter = store->japaneseG2PPipeline();
    // A second request returns the same converter, not a new one.
    EXPECT_EQ(store->japaneseG2PPipeline(), converter);
    // Getting the Japanese converter fetches its dictionary but leaves the store unloaded, whereas
    // the Mandarin pipeline is refused until the store is loaded.
    EXPECT_FALSE(store->isLoaded());
    EXPECT_TRUE(fs::exists(languageFolder("ANE-ja") / "g2p" / "sys.dic"));
    EXPECT_THAT(messages(kStore), Contains("Loaded Japanese G2P (MeCab + Cutlet)"));
    EXPECT_FALSE(converter->phonemize("私は日本語を話します。").empty());
}

TEST_F(KokoroMandarinJapaneseFrontendsTest, JapaneseRomajiPassesAndScriptGoesToTheConverter) {
    KokoroAneManager manager(KokoroAneVariant::japanese, std::nullopt, std::nullopt, std::nullopt,
                             makeStore(KokoroAneVariant::japanese));
    const auto romaji = manager.resolveFrontend("konnichiwa, sekai!");
    EXPECT_EQ(romaji.normalizedText, std::nullopt);
    EXPECT_EQ(romaji.phonemes, "konnichiwa, sekai!");
    // Checked before any Japanese script is resolved, since later calls load the converter and log
    // this message.
    EXPECT_THAT(messages(kStore), ::testing::Not(Contains(HasSubstr("Loaded Japanese G2P"))));

    // One kana or one digit is enough to leave the phoneme road.
    EXPECT_TRUE(manager.resolveFrontend("watashi あ").normalizedText.has_value());
    // The digit is spelled out for the converter, whose fixture dictionary cannot read the numeral.
    EXPECT_THAT(refusal([&] { manager.resolveFrontend("watashi 2"); }),
                HasSubstr("Japanese G2P produced no phonemes for 'watashi 二'"));

    const auto kana = manager.resolveFrontend("私は日本語を話します。");
    EXPECT_TRUE(kana.normalizedText.has_value());
    EXPECT_FALSE(kana.phonemes.empty());
    EXPECT_THAT(messages(kStore), Contains("Loaded Japanese G2P (MeCab + Cutlet)"));
}

// Needs no store or fixture because the check is a static function of the text alone. Digits,
// kana, the empty string, the ideographic space U+3000 and the line separator U+2028 are rejected,
// while Latin and IPA letters, ASCII brackets and typographic quotes or dashes are accepted. One
// rejected character is enough: "a1" fails although "a" is a letter.
TEST(KokoroAneManagerJapaneseIPA, RecognizesReadyPhonemeStrings) {
    const std::pair<std::string, bool> cases[] = {{"", false},        {"konnichiwa", true},    {"ˈkoɲ̟iʨiwa", true},
                                                  {"«a» – b…", true}, {"a1", false},           {"あ", false},
                                                  {"ア", false},      {"a\u3000", false},      {"{|}~@[`]", true},
                                                  {"ᴅ", true},        {"\u2039a\u203A", true}, {"\u2028", false}};
    for (const auto &[text, phonemes] : cases)
        EXPECT_EQ(KokoroAneManager::looksLikePrecomputedJapaneseIPA(text), phonemes) << text;
}

} // namespace kokoro_mandarin_japanese_frontends_test
} // namespace
} // namespace sonvale
