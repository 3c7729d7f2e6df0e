#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/TTS/G2P/G2PModel.hpp"
#include "Sonvale/TTS/G2P/MultilingualG2PModel.hpp"
#include "Sonvale/TTS/Shared/TtsCacheDirectory.hpp"
#include "g2p-standins/G2PStandInModels.hpp"
#include "e2e/support/StandInHub.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <thread>

namespace sonvale {
namespace {

using Strings = std::vector<std::string>;

// Sets or removes an environment variable for one test, before any thread starts.
class ScopedVariable {
public:
    ScopedVariable(std::string name, const std::optional<std::string> &value) : name_(std::move(name)) {
        // Copied into a string, since the pointer from getenv may not survive the setenv or
        // unsetenv that follows.
        if (const char *old = std::getenv(name_.c_str()))
            previous_ = old;
        set(value);
    }
    ~ScopedVariable() { set(previous_); }

private:
    void set(const std::optional<std::string> &value) {
        value ? ::setenv(name_.c_str(), value->c_str(), 1) : ::unsetenv(name_.c_str());
    }
    std::string name_;
    std::optional<std::string> previous_;
};

// The stand-ins served under the Kokoro repository's "kokoro" folder and downloaded into the synthesis
// cache of a temporary home, where both models look for them.
class G2PEndToEnd : public ::testing::Test {
protected:
    G2PEndToEnd()
        : homeVariable_("HOME", home_.path().string()), ciVariable_("CI", std::nullopt),
          hub_(Repo::kokoro, [](const std::filesystem::path &folder) {
              g2pstandins::writeEnglishStandIns(folder / "kokoro");
              g2pstandins::writeMultilingualStandIns(folder / "kokoro");
          }) {
        ModelHub::downloadSubdirectory(Repo::kokoro, "kokoro", TtsCacheDirectory::ensure() / "Models");
        // The shared models outlive a single test, so what an earlier one loaded has to go before
        // this home is used.
        G2PModel::shared().resetForTesting();
        MultilingualG2PModel::shared().resetForTesting();
    }
    ~G2PEndToEnd() override {
        G2PModel::shared().resetForTesting();
        MultilingualG2PModel::shared().resetForTesting();
    }

private:
    // Declaration order matters: the temporary home must exist before HOME points to it, and HOME
    // must be set before the constructor body resolves the cache. On destruction the hub goes
    // first, then the variables are restored, and the folder goes last.
    testing::TemporaryDirectory home_;
    ScopedVariable homeVariable_;
    ScopedVariable ciVariable_;
    testing::StandInHub hub_;
};

TEST_F(G2PEndToEnd, EnglishStandInsTranscribeWords) {
    G2PModel::shared().loadIfNeeded();
    EXPECT_EQ(G2PModel::shared().phonemize("cat"), (Strings{"k", "æ", "t"}));
    EXPECT_EQ(G2PModel::shared().phonemize("cat"), g2pstandins::englishStandInPhonemes("cat"));
    EXPECT_EQ(G2PModel::shared().phonemize("Cat"), (Strings{"æ", "t"})); // unknown capital: UNK, dropped
    EXPECT_EQ(G2PModel::shared().phonemize(""), std::nullopt);

    // Eight threads at once give the sequential answers.
    const Strings words = {"cat", "dog", "sphinx", "quay", "zebra", "a", "rhythm", "jukebox"};
    std::vector<std::thread> threads;
    // Sized up front: each thread appends to its own row, so the rows need no lock, and they are
    // read after the joins.
    std::vector<std::vector<std::optional<Strings>>> results(8);
    for (std::size_t t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Thread t starts at word t and wraps around: thread 3 begins with "quay" and reaches
            // "cat" at w = 5, as (5 + 3) % 8 = 0. Different words can thus meet in the shared
            // model.
            for (std::size_t w = 0; w < words.size(); ++w)
                results[t].push_back(G2PModel::shared().phonemize(words[(w + t) % words.size()]));
        });
    for (auto &thread : threads)
        thread.join();
    for (std::size_t t = 0; t < 8; ++t)
        for (std::size_t w = 0; w < words.size(); ++w)
            EXPECT_EQ(results[t][w], g2pstandins::englishStandInPhonemes(words[(w + t) % words.size()]));
}

TEST_F(G2PEndToEnd, MultilingualStandInsTranscribeFrenchWords) {
    MultilingualG2PModel::shared().ensureModelsAvailable();
    EXPECT_EQ(MultilingualG2PModel::shared().phonemize("chat", MultilingualG2PLanguage::french),
              (Strings{"c", "h", "a", "t"}));
    // The space gives no phoneme, and the accented letters, more than one byte each in UTF-8, come
    // out whole.
    EXPECT_EQ(MultilingualG2PModel::shared().phonemize("cœur ê", MultilingualG2PLanguage::french),
              (Strings{"c", "œ", "u", "r", "ê"}));
    EXPECT_EQ(MultilingualG2PModel::shared().phonemize("", MultilingualG2PLanguage::french), std::nullopt);
}

} // namespace
} // namespace sonvale
