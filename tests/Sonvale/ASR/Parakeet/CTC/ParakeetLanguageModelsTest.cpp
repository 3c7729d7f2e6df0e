/*
 * Tests the model loader template with three invented families that differ in encoder choice and
 * joint model. The fixture publishes one tiny model on a fake hub under every name the families
 * use, so the fetch counts show which files a family really asked for. Downloads and loads go
 * through a ScopedHub that must exist before the first call. The log is checked too, because it
 * names the encoder that was chosen.
 */
#include "Sonvale/ASR/Parakeet/ParakeetLanguageModels.hpp"
#include "FakeModelHub.hpp"
#include "ParakeetModelFixtures.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrModelsError.hpp"
#include "Sonvale/Download/DownloadTestSupport.hpp"
#include "Sonvale/ModelNames.hpp"
#include "support/HostileFiles.hpp"
#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
using testing::FakeModelHub;
using testing::LogCapture;
using testing::ScopedHub;
using testing::TemporaryDirectory;
using testing::VirtualSleeper;

// A family with the encoder choice but no full-precision file and no joint model.
struct ChoiceFamily {
    static constexpr int blankId = 4;
    // Shared by all three families, so they work in the same folder, and its name must match this
    // repository for a forced download to be accepted.
    static constexpr Repo repo = Repo::parakeetJa;
    static constexpr const char *displayName = "Test family";
    static constexpr const char *loggerCategory = "TestFamily";
    static constexpr const char *preprocessorFileName = "Pre.mlmodelc";
    static constexpr const char *encoderFileName = "Enc.mlmodelc";
    static constexpr const char *decoderFileName = "Dec.mlmodelc";
    static constexpr const char *vocabularyFileName = "tokens.json";
    // An empty optional stands for a family without a joint model: none is loaded, joint() tests
    // false and the log line ends at the decoder.
    static inline const std::optional<std::string> jointFileName{};
    static constexpr bool supportsInt8Encoder = true;
    // With no name here, a request for full precision falls back to the ordinary encoder file.
    static inline const std::optional<std::string> fp32EncoderFileName{};
};

// A family with both encoders and a joint model.
struct FullFamily : ChoiceFamily {
    // Redeclaring a static member hides the one inherited from ChoiceFamily. The template reads
    // these names through the family type, so no virtual call is needed, and whatever is not
    // redeclared stays as in the base.
    static constexpr const char *loggerCategory = "FullFamily";
    static inline const std::optional<std::string> jointFileName{"Joint.mlmodelc"};
    static inline const std::optional<std::string> fp32EncoderFileName{"EncFp32.mlmodelc"};
};

// No encoder choice.
struct PlainFamily : ChoiceFamily {
    static constexpr const char *loggerCategory = "PlainFamily";
    // Without the choice the log calls the encoder "default", and a full-precision encoder on disk
    // does not make the folder complete.
    static constexpr bool supportsInt8Encoder = false;
};

class ParakeetLanguageModelsTest : public ::testing::Test {
protected:
    void SetUp() override { testing::writeTinyModel(bundle); }

    fs::path folder() const { return root / Repo(Repo::parakeetJa).folderName(); }
    // Also publishes the full-precision encoder and the joint model for families that have none. A
    // fetch count of zero then means that the file was not asked for, not that the hub lacked it.
    void publish(FakeModelHub &hub, const std::string &vocabulary = R"(["a", "b"])") const {
        for (const char *name : {"Pre.mlmodelc", "Enc.mlmodelc", "EncFp32.mlmodelc", "Dec.mlmodelc", "Joint.mlmodelc"})
            testing::publishModel(hub, name, bundle);
        // The hub also brings what the catalogue lists for the repository.
        for (const auto &name : ModelNames::getRequiredModelNames(Repo::parakeetJa))
            testing::publishModel(hub, name, bundle);
        hub.add("tokens.json", vocabulary);
    }
    std::size_t fetches(const FakeModelHub &hub, const std::string &path) const {
        const auto fetched = hub.fetchedFiles();
        return static_cast<std::size_t>(std::count(fetched.begin(), fetched.end(), path));
    }

    // Declared first because bundle and root are built from it while the members are initialised
    // in order.
    TemporaryDirectory temp;
    fs::path bundle = temp / "tiny.mlmodelc";
    fs::path root = temp / "models";
    VirtualSleeper sleeper;
    LogCapture logs;
};

TEST_F(ParakeetLanguageModelsTest, LoadsTheChosenEncoderAndLogsItsLabel) {
    FakeModelHub hub(Repo::parakeetJa, "main");
    ScopedHub scopedHub(hub.baseURL());
    publish(hub);

    // Fills the folder with what PlainFamily needs. The later loads reuse it and fetch what their
    // own family still lacks.
    const auto plain = ParakeetLanguageModels<PlainFamily>::downloadAndLoad(folder());
    EXPECT_FALSE(plain.joint());
    EXPECT_EQ(plain.blankId(), 4);
    EXPECT_EQ(plain.vocabulary(), (ParakeetModelSet::Vocabulary{{0, "a"}, {1, "b"}}));
    EXPECT_TRUE(logs.contains("Loaded preprocessor, encoder (default), decoder"));

    // The second argument turns down the int8 encoder. The family names no full-precision file, so
    // the load succeeds with Enc.mlmodelc while the log label still follows the request.
    const auto fp32Absent = ParakeetLanguageModels<ChoiceFamily>::load(folder(), false);
    EXPECT_TRUE(fp32Absent.encoder());
    EXPECT_TRUE(logs.contains("Loaded preprocessor, encoder (fp32), decoder"));
    EXPECT_EQ(fetches(hub, "EncFp32.mlmodelc/model.mil"), 0u);

    const auto full = ParakeetLanguageModels<FullFamily>::load(folder(), false);
    EXPECT_TRUE(full.joint());
    // The statistics were not reset, so this one fetch belongs to FullFamily; the check above had
    // found none.
    EXPECT_EQ(fetches(hub, "EncFp32.mlmodelc/model.mil"), 1u);
    EXPECT_TRUE(logs.contains("Loaded preprocessor, encoder (fp32), decoder, and joint"));
    EXPECT_TRUE(logs.contains("Successfully loaded Test family models with 2 tokens"));
}

TEST_F(ParakeetLanguageModelsTest, ACompleteFolderIsReturnedWithoutNetworkAndEitherEncoderCounts) {
    FakeModelHub hub(Repo::parakeetJa, "main");
    ScopedHub scopedHub(hub.baseURL());
    // Enc.mlmodelc is left out on purpose: the full-precision encoder alone must satisfy
    // FullFamily, while PlainFamily still misses its encoder.
    for (const char *name : {"Pre.mlmodelc", "EncFp32.mlmodelc", "Dec.mlmodelc", "Joint.mlmodelc"})
        testing::installModel(folder(), name, bundle);
    // An empty list is enough here, since the completeness check does not read the vocabulary.
    // Loading this folder would refuse it.
    testing::writeText(folder() / "tokens.json", "[]");
    EXPECT_TRUE(ParakeetLanguageModels<FullFamily>::modelsExist(folder()));
    EXPECT_FALSE(ParakeetLanguageModels<PlainFamily>::modelsExist(folder()));

    EXPECT_EQ(ParakeetLanguageModels<FullFamily>::download(folder()), folder());
    // The hub was never filled, so any request would show up here as a count above zero.
    EXPECT_EQ(hub.requestCount(), 0u);
    EXPECT_TRUE(logs.contains("Test family models already present at: " + folder().string()));
}

TEST_F(ParakeetLanguageModelsTest, ReadsArrayOrObjectVocabulariesAndRejectsOtherShapes) {
    FakeModelHub hub(Repo::parakeetJa, "main");
    ScopedHub scopedHub(hub.baseURL());
    publish(hub);
    // Downloads everything once, so that from here on each case differs in the vocabulary file
    // alone.
    ParakeetLanguageModels<PlainFamily>::download(folder());
    struct Case {
        const char *json;
        ParakeetModelSet::Vocabulary vocabulary;
    };
    // In an array the position is the id, so "b" gets 1. In an object the key is the id, and "y"
    // is dropped because it is no number.
    for (const Case &c :
         std::vector<Case>{{R"(["a", "b"])", {{0, "a"}, {1, "b"}}}, {R"({"5": "x", "y": "z"})", {{5, "x"}}}}) {
        testing::writeText(folder() / "tokens.json", c.json);
        EXPECT_EQ(ParakeetLanguageModels<PlainFamily>::load(folder()).vocabulary(), c.vocabulary) << c.json;
    }
    // A bare number, a text that is not JSON and an entry whose value is no string must all end in
    // the same parse error.
    for (const char *json : {"7", "not json", R"({"1": 2})"}) {
        testing::writeText(folder() / "tokens.json", json);
        try {
            ParakeetLanguageModels<PlainFamily>::load(folder());
            ADD_FAILURE() << json;
        } catch (const AsrModelsError &error) {
            EXPECT_EQ(error.message(), "Failed to parse vocab.json - expected array or dictionary format");
        }
    }
    // Every kind is refused naming the file: a table without pieces would turn speech into empty text.
    for (const char *headerOnly : {"{}", "[]", R"({"x": "a"})"})
        testing::expectHostileFilesRefused(
            folder(), "tokens.json", (64ull << 20) + 1,
            [&](const fs::path &) {
                // Catches every standard exception, because the helper judges the text of the
                // refusal and not its type.
                try {
                    ParakeetLanguageModels<PlainFamily>::load(folder());
                } catch (const std::exception &error) {
                    return std::string(error.what());
                }
                return std::string("no error");
            },
            testing::allHostileFilesAndHeaderOnly(), R"(["a"])", headerOnly);
}

TEST_F(ParakeetLanguageModelsTest, ForceRefetchesTheRepositoryFolderAndADamagedModelIsRepairedOnce) {
    FakeModelHub hub(Repo::parakeetJa, "main");
    ScopedHub scopedHub(hub.baseURL());
    publish(hub);
    ParakeetLanguageModels<PlainFamily>::download(folder());
    testing::writeText(folder() / "stale.txt", "old");
    // The last argument forces the refetch. The path is the parent of the repository's folder, so
    // it is refused before anything is deleted.
    EXPECT_THROW(ParakeetLanguageModels<PlainFamily>::download(root, true, false, true), AsrModelsError);
    EXPECT_TRUE(fs::exists(folder() / "stale.txt")) << "a refused removal touches nothing";

    ParakeetLanguageModels<PlainFamily>::download(folder(), true, false, true);
    // The hub does not offer this file, so its absence proves that the folder was removed and not
    // merely topped up.
    EXPECT_FALSE(fs::exists(folder() / "stale.txt"));
    EXPECT_TRUE(ParakeetLanguageModels<PlainFamily>::modelsExist(folder()));

    // The folder still looks complete, so the damage is found when the decoder is loaded, and that
    // failure starts the repair.
    testing::writeText(folder() / "Dec.mlmodelc" / "model.mil", "damaged");
    // Forgets the fetches of both downloads above, which had each brought this decoder file.
    hub.resetStatistics();
    EXPECT_TRUE(ParakeetLanguageModels<PlainFamily>::load(folder()).decoder());
    // Exactly one fetch shows that the damaged decoder was replaced from the hub and that one
    // repair was enough.
    EXPECT_EQ(fetches(hub, "Dec.mlmodelc/model.mil"), 1u);
    EXPECT_TRUE(logs.containsFragment("First load failed: "));
}

} // namespace
} // namespace sonvale
