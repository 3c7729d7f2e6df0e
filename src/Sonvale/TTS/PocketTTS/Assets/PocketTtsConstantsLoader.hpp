#pragma once

#include "Sonvale/TTS/PocketTTS/Assets/PocketTtsConstantsBundle.hpp"
#include "Sonvale/TTS/PocketTTS/Assets/PocketTtsVoiceData.hpp"
#include "platform/core/Error.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace sonvale {

// Reads a language pack's "constants_bin" folder: the embedding tables, the tokenizer and the stock
// voices (safetensors files holding a key-value cache). Every file is checked before use; nothing is
// cached between calls.
class PocketTtsConstantsLoader {
public:
    enum class LoadErrorCode { fileNotFound, invalidSize, malformed, tokenizerLoadFailed };

    // The loader's failure. Its description is the case with its values, such as
    // `invalidSize("bos_emb", expected: 32, actual: 31)`.
    class LoadError : public platform::Error {
    public:
        static constexpr const char *errorDomain = "Sonvale.PocketTtsConstantsLoader.LoadError";

        // A file name, or "invalid voice name: <name>".
        static LoadError fileNotFound(const std::string &name);
        static LoadError invalidSize(const std::string &name, std::int64_t expected, std::int64_t actual);
        static LoadError malformed(const std::string &message);
        // Carries the description of the tokenizer's error.
        static LoadError tokenizerLoadFailed(const std::string &description);

        LoadErrorCode kind() const noexcept { return static_cast<LoadErrorCode>(code()); }
        const std::string &text() const noexcept { return text_; }
        // The two numbers of `invalidSize`; 0 for the other cases.
        std::int64_t expected() const noexcept { return expected_; }
        std::int64_t actual() const noexcept { return actual_; }

    private:
        LoadError(LoadErrorCode kind, std::string text, std::int64_t expected, std::int64_t actual,
                  std::string description);

        std::string text_;
        std::int64_t expected_ = 0;
        std::int64_t actual_ = 0;
    };

    static constexpr std::string_view constantsFolder = "constants_bin";

    // Loads the bundle from the pack's root folder; throws `LoadError`, or the platform's read error
    // for a file that exists but cannot be read.
    static PocketTtsConstantsBundle load(const std::filesystem::path &root);

    // Loads the stock voice `<name>.safetensors` from the pack's "constants_bin" folder. The name keeps
    // only its letters, numbers and "_", so "../alba" reads "alba"; a name left empty is refused.
    static PocketTtsVoiceData loadVoice(std::string_view name, const std::filesystem::path &root);

    // The voice name with everything but letters, numbers and "_" removed.
    static std::string sanitizedVoiceName(std::string_view name);
};

} // namespace sonvale
