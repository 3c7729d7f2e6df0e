/*
 * Checks how locale identifiers are matched to a supported locale, how the user's locale is read
 * from the environment, and what the progressive preset switches on. The environment test changes
 * variables of the whole process, so LocaleEnvironment puts them back after each case.
 */
#include "platform/speech/SpeechTranscriber.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace sonvale::platform::speech {
namespace {

TEST(SpeechTranscriber, FindsTheSupportedLocaleOfEquivalentIdentifiers) {
    struct Case {
        const char *identifier;
        std::optional<std::string> want;
    };
    // Letter case, separator, codeset and modifier don't matter, and a bare language finds its
    // supported region. A different region is not replaced by a near one: en-GB finds nothing.
    for (const auto &[identifier, want] : {Case{"en-US", "en-US"},
                                           {"en_US.UTF-8", "en-US"},
                                           {"en_us@euro", "en-US"},
                                           {"EN", "en-US"},
                                           {"en-GB", std::nullopt},
                                           {"de_DE.UTF-8", std::nullopt},
                                           {"", std::nullopt}})
        EXPECT_EQ(SpeechTranscriber::supportedLocale(identifier), want) << identifier;
}

// Sets the locale variables for one case and restores them afterwards.
class LocaleEnvironment {
public:
    explicit LocaleEnvironment(const std::map<std::string, const char *> &values) {
        for (const char *name : kNames) {
            const char *old = std::getenv(name);
            // The value is copied because the pointer from getenv() may no longer be valid once
            // setenv() has run. An unset variable is remembered as such, apart from an empty one.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            const auto value = values.find(name);
            // A null value unsets the variable, while an empty string sets it to empty. Names
            // absent from the map are unset too, so the machine's own settings can't leak into a
            // case.
            if (value != values.end() && value->second)
                setenv(name, value->second, 1);
            else
                unsetenv(name);
        }
    }
    ~LocaleEnvironment() {
        for (const auto &[name, value] : saved_)
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    }

private:
    static constexpr const char *kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(SpeechTranscriber, ReadsTheUserLocaleAsTheCLibraryRanksTheVariables) {
    struct Case {
        const char *lcAll;
        const char *lcMessages;
        const char *lang;
        const char *want;
    };
    // The first variable that is set and not empty decides, in the order LC_ALL, LC_MESSAGES,
    // LANG. C and POSIX count as a decision for no locale: C.UTF-8 in LC_ALL gives an empty result
    // although LANG names en_US.
    for (const auto &c : {Case{"de_DE.UTF-8", "fr_FR.UTF-8", "en_US.UTF-8", "de-DE"},
                          {"", "fr_FR.UTF-8", "en_US.UTF-8", "fr-FR"},
                          {nullptr, nullptr, "en_GB.UTF-8", "en-GB"},
                          {nullptr, nullptr, "en", "en"},
                          {"C.UTF-8", nullptr, "en_US.UTF-8", ""},
                          {nullptr, "POSIX", nullptr, ""},
                          {nullptr, nullptr, nullptr, ""}}) {
        // Destroyed at the end of each round, so every case starts from the original environment.
        LocaleEnvironment environment({{"LC_ALL", c.lcAll}, {"LC_MESSAGES", c.lcMessages}, {"LANG", c.lang}});
        EXPECT_EQ(currentLocaleIdentifier(), c.want) << (c.lang ? c.lang : "(no LANG)");
    }
}

TEST(SpeechTranscriber, ProgressivePresetReportsVolatileResultsWithTimes) {
    const SpeechTranscriber transcriber("en-US", SpeechTranscriber::Preset::progressiveTranscription);
    EXPECT_TRUE(transcriber.options().volatileResults);
    EXPECT_TRUE(transcriber.options().audioTimeRange);
}

} // namespace
} // namespace sonvale::platform::speech
