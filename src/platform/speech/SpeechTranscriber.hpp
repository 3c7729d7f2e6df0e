#pragma once

#include "platform/core/Channel.hpp"
#include "platform/speech/SpeechRecognizer.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace sonvale::platform::speech {

// The transcription module of an analyzer: which locale it hears, which results it reports, and the
// stream its results arrive on. The stream ends after the analyzer finishes, or fails with the
// failure that stopped the analysis.
class SpeechTranscriber {
public:
    using Result = SpeechRecognitionResult;

    struct Options {
        // Report volatile results while an utterance goes on, not only final ones.
        bool volatileResults = false;
        // Results carry their time range. Every result of this recognizer has one; the option is
        // kept so callers state what they rely on.
        bool audioTimeRange = false;
    };
    enum class Preset { progressiveTranscription };

    SpeechTranscriber(std::string locale, Options options);
    SpeechTranscriber(std::string locale, Preset preset);
    SpeechTranscriber(const SpeechTranscriber &) = delete;
    SpeechTranscriber &operator=(const SpeechTranscriber &) = delete;

    const std::string &locale() const noexcept { return locale_; }
    const Options &options() const noexcept { return options_; }
    Channel<Result> &results() noexcept { return results_; }

    // Every locale a model exists for.
    static std::vector<std::string> supportedLocales();
    // The supported locale that `identifier` ("en-US", "en_US.UTF-8", "en") stands for: same language,
    // and the same region when it names one. None when no supported locale matches.
    static std::optional<std::string> supportedLocale(std::string_view equivalentTo);

private:
    std::string locale_;
    Options options_;
    Channel<Result> results_;
};

// The user's locale as an identifier such as "en-US", from LC_ALL, LC_MESSAGES or LANG (the first that
// is set and not empty, as the C library ranks them); empty when none is, and for "C" and "POSIX".
std::string currentLocaleIdentifier();

} // namespace sonvale::platform::speech
