#pragma once

#include "platform/core/Error.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace sonvale {

class KokoroAneVariant;

enum class KokoroAneErrorCode {
    modelNotLoaded,
    downloadFailed,
    vocabMissing,
    vocabParseFailed,
    voicePackMissing,
    voiceNotFound,
    invalidVoicePack,
    phonemeSequenceTooLong,
    inputProcessingFailed,
    acousticFramesExceedCap,
    predictionFailed,
    unexpectedOutputShape,
    nonFiniteModelOutput,
    audioConversionFailed,
};

// The failure of the Kokoro engine, its model store, synthesizer, downloader and converters. A
// prediction failure keeps the error it wraps as the underlying error.
class KokoroAneError : public platform::Error {
public:
    static constexpr const char *errorDomain = "Sonvale.KokoroAneError";

    static KokoroAneError modelNotLoaded(const std::string &name);
    // A model asset that is there but cannot be used (a damaged dictionary file); of the kind
    // modelNotLoaded, and says the cause only.
    static KokoroAneError assetUnusable(const std::string &cause);
    static KokoroAneError downloadFailed(const std::string &message);
    static KokoroAneError vocabMissing(const std::filesystem::path &file);
    static KokoroAneError vocabParseFailed(const std::filesystem::path &file, const std::string &reason);
    static KokoroAneError voicePackMissing(const std::filesystem::path &file);
    static KokoroAneError voiceNotFound(const std::string &voice, KokoroAneVariant variant,
                                        const std::vector<std::string> &available);
    static KokoroAneError invalidVoicePack(const std::string &message);
    static KokoroAneError phonemeSequenceTooLong(std::int64_t count);
    static KokoroAneError inputProcessingFailed(const std::string &message);
    static KokoroAneError acousticFramesExceedCap(std::int64_t have, std::int64_t cap);
    static KokoroAneError predictionFailed(const std::string &stage, std::exception_ptr underlying);
    static KokoroAneError unexpectedOutputShape(const std::string &stage, const std::string &expected,
                                                const std::string &got);
    static KokoroAneError nonFiniteModelOutput(const std::string &stage, const std::string &output);
    static KokoroAneError audioConversionFailed(const std::string &message);

    KokoroAneErrorCode kind() const noexcept { return static_cast<KokoroAneErrorCode>(code()); }

private:
    KokoroAneError(KokoroAneErrorCode kind, std::string description, std::exception_ptr underlying = nullptr);
};

} // namespace sonvale
