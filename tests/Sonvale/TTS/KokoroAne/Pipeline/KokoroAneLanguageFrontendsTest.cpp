/*
 * Checks how the model store supplies the French and Spanish front ends and how the manager turns
 * text into phonemes with them. Lexicon files are placed in a fake hub, the store fetches them on
 * first use, and the tests then look at the fetched paths, the requests and the log to see whether
 * anything was fetched again. Stage models come from a fake loader, as no synthesis runs here. The
 * Spanish retry test also replaces the store's clock, so minutes pass without waiting.
 */
#include "KokoroStoreFixture.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/French/FrenchG2P.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/KokoroAneLexicon.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneError.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneManager.hpp"
#include "support/FileContents.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sonvale {
namespace {
namespace kokoro_language_frontends_test {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string fixtureLexiconText(const std::string &name) {
    return *testing::readFile(std::string(SONVALE_SOURCE_DIR "/tests/Sonvale/TTS/KokoroAne/") + name);
}

class KokoroLanguageFrontendsTest : public testing::KokoroHubTest {
protected:
    // The fake loader is a member of the fixture, so it outlives the stores that a test keeps in
    // local variables.
    std::shared_ptr<KokoroAneModelStore> makeStore(KokoroAneVariant variant) {
        return std::make_shared<KokoroAneModelStore>(std::nullopt, KokoroAneComputeUnits::cpuOnly(), variant,
                                                     loader.loader());
    }
    // Counts how often exactly this path was fetched; 1 after several uses means the later ones
    // were served without the hub.
    std::size_t fetchesOf(const std::string &path) const {
        const auto fetched = hub.fetchedFiles();
        return static_cast<std::size_t>(std::count(fetched.begin(), fetched.end(), path));
    }
    testing::FakeStageLoader loader;
};

TEST_F(KokoroLanguageFrontendsTest, FrenchPipelineIsRefusedOnAnotherVariant) {
    const auto store = makeStore(KokoroAneVariant::english);
    try {
        store->frenchG2PPipeline();
        // Reached when nothing was thrown; without it a store that accepts the call would pass the
        // test.
        FAIL() << "expected a refusal";
    } catch (const KokoroAneError &error) {
        EXPECT_EQ(error.kind(), KokoroAneErrorCode::inputProcessingFailed);
        EXPECT_THAT(error.what(), HasSubstr("French G2P requested on a non-french store"));
    }
}

TEST_F(KokoroLanguageFrontendsTest, FrenchPipelineIsBuiltOnceFromTheHubLexicon) {
    hub.add("fr_lexicon_cache.json", fixtureLexiconText("fr_lexicon_cache.json"));
    const auto store = makeStore(KokoroAneVariant::french);
    const auto converter = store->frenchG2PPipeline();
    EXPECT_EQ(store->frenchG2PPipeline(), converter);
    EXPECT_EQ(converter->phonemize("Bonjour, le monde !"), "bɔ̃ʒˈuʁ, lə mˈɔ̃d !");
    EXPECT_EQ(fetchesOf("fr_lexicon_cache.json"), 1u);
    EXPECT_THAT(messages("KokoroAneModelStore"), ::testing::Contains("Loaded French G2P (15 lexicon entries)"));
    // Cleanup drops the converter held in memory but leaves the downloaded lexicon, so the rebuild
    // below adds no fetch.
    store->cleanup();
    EXPECT_NE(store->frenchG2PPipeline(), converter); // rebuilt from the file already on disk
    EXPECT_EQ(fetchesOf("fr_lexicon_cache.json"), 1u);
}

TEST_F(KokoroLanguageFrontendsTest, FailedSpanishLexiconIsNotTriedAgainForFiveMinutes) {
    hub.remove("es_lexicon_cache.json");
    auto now = std::chrono::system_clock::time_point(std::chrono::hours(1000));
    const auto store = makeStore(KokoroAneVariant::spanish);
    // The lambda captures `now` by reference, so moving the variable forward moves the store's
    // clock. It is declared before the store and therefore outlives it.
    store->setClock([&] { return now; });

    // A lexicon that cannot be fetched gives an empty one and a single warning instead of an
    // exception, so Spanish keeps working by its spelling rules.
    EXPECT_TRUE(store->spanishLexicon()->lower().empty());
    const auto warnings = messages("KokoroAneModelStore", AppLogger::Level::warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(warnings[0], HasSubstr("Spanish lexicon unavailable ("));
    EXPECT_THAT(warnings[0], HasSubstr("); using spelling rules only"));

    // The file is available from here on, but only 10 seconds have passed since the failure. The
    // store has to answer from its memory of that failure, with no request and no second warning.
    hub.add("es_lexicon_cache.json", fixtureLexiconText("es_lexicon_cache.json"));
    forgetRequests();
    now += std::chrono::seconds(10);
    EXPECT_TRUE(store->spanishLexicon()->lower().empty());
    EXPECT_EQ(requestsSinceForgotten(), 0u);
    EXPECT_EQ(messages("KokoroAneModelStore").size(), 1u);

    // 10 + 291 = 301 seconds after the failure, just past the five minutes, so this call fetches
    // the lexicon and finds its 6 entries.
    now += std::chrono::seconds(291);
    EXPECT_EQ(store->spanishLexicon()->lower().size(), 6u);
    EXPECT_THAT(messages("KokoroAneModelStore", AppLogger::Level::info),
                ElementsAre("Loaded Spanish lexicon (6 exceptions)"));
}

TEST_F(KokoroLanguageFrontendsTest, SpanishAndFrenchRoadsNormalizeAndRefuseOutputWithoutLetters) {
    hub.add("es_lexicon_cache.json", fixtureLexiconText("es_lexicon_cache.json"));
    hub.add("fr_lexicon_cache.json", fixtureLexiconText("fr_lexicon_cache.json"));
    KokoroAneManager spanish(KokoroAneVariant::spanish, std::nullopt, std::nullopt, std::nullopt,
                             makeStore(KokoroAneVariant::spanish));
    KokoroAneManager french(KokoroAneVariant::french, std::nullopt, std::nullopt, std::nullopt,
                            makeStore(KokoroAneVariant::french));

    // Text without digits comes back unchanged as the normalized text, and the phonemes keep its
    // punctuation, including the opening question mark.
    const auto hola = spanish.resolveFrontend("Hola, ¿qué tal?");
    EXPECT_EQ(hola.normalizedText, "Hola, ¿qué tal?");
    EXPECT_EQ(hola.phonemes, "ˈola, ¿kˈe tˈal?");
    const auto number = spanish.resolveFrontend("2");
    EXPECT_NE(number.normalizedText, "2"); // the grammars spell the number out
    EXPECT_THAT(number.phonemes, HasSubstr("ˈos"));
    EXPECT_EQ(french.resolveFrontend("Bonjour, le monde !").phonemes, "bɔ̃ʒˈuʁ, lə mˈɔ̃d !");

    for (KokoroAneManager *manager : {&spanish, &french}) {
        try {
            // The text is not blank, yet its marks would pass through as phonemes without a single
            // letter. It is refused, and the error quotes it with its outer blanks.
            manager->resolveFrontend(" ¿?! ");
            FAIL() << "expected a refusal";
        } catch (const KokoroAneError &error) {
            EXPECT_EQ(error.kind(), KokoroAneErrorCode::inputProcessingFailed);
            EXPECT_THAT(error.what(), HasSubstr("G2P produced no phonemes for ' ¿?! '."));
        }
    }
    // One letter is enough, also one outside ASCII; marks and blanks alone throw.
    EXPECT_EQ(KokoroAneManager::nonEmpty("ʃ", "x"), "ʃ");
    EXPECT_THROW(KokoroAneManager::nonEmpty(", ?", "x"), KokoroAneError);
}

} // namespace kokoro_language_frontends_test
} // namespace
} // namespace sonvale
