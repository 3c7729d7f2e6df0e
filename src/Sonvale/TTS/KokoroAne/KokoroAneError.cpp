/*
 * Turns a failure of the speech engine into one error type that carries a numeric code, a readable
 * sentence and, for a failed prediction, the exception behind it. The factories are the sole way
 * in from outside, because the constructor is private; they fix the wording and the code together.
 * Callers branch on kind(), not on the text: the manager, for example, reacts to a missing model
 * and to a passed frame cap and lets other kinds through.
 */
#include "Sonvale/TTS/KokoroAne/KokoroAneError.hpp"

#include "Sonvale/TTS/KokoroAne/KokoroAneConstants.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneVariant.hpp"

namespace sonvale {

// The kind is stored as the base class's integer code and kind() casts it back, so the codes
// follow the order of the enumerators: one inserted in the middle renumbers those after it. The
// constructor has to stay non-explicit, since the factories return braced lists.
KokoroAneError::KokoroAneError(KokoroAneErrorCode kind, std::string description, std::exception_ptr underlying)
    : platform::Error(errorDomain, static_cast<int>(kind), std::move(description), std::move(underlying)) {}

KokoroAneError KokoroAneError::modelNotLoaded(const std::string &name) {
    return {KokoroAneErrorCode::modelNotLoaded, "KokoroAne model '" + name + "' not loaded. Call initialize() first."};
}

// Sharing the kind of modelNotLoaded() means a handler that tests the kind treats both alike,
// KokoroAneManager::throwIfReleasedSince() included; the text is the cause as given, without the
// advice to call initialize().
KokoroAneError KokoroAneError::assetUnusable(const std::string &cause) {
    return {KokoroAneErrorCode::modelNotLoaded, cause};
}

KokoroAneError KokoroAneError::downloadFailed(const std::string &message) {
    return {KokoroAneErrorCode::downloadFailed, "KokoroAne download failed: " + message};
}

KokoroAneError KokoroAneError::vocabMissing(const std::filesystem::path &file) {
    return {KokoroAneErrorCode::vocabMissing, "KokoroAne vocab.json not found at " + file.string() + "."};
}

KokoroAneError KokoroAneError::vocabParseFailed(const std::filesystem::path &file, const std::string &reason) {
    return {KokoroAneErrorCode::vocabParseFailed,
            "KokoroAne vocab.json at " + file.string() + " is malformed: " + reason};
}

KokoroAneError KokoroAneError::voicePackMissing(const std::filesystem::path &file) {
    return {KokoroAneErrorCode::voicePackMissing, "KokoroAne voice pack not found at " + file.string() + "."};
}

KokoroAneError KokoroAneError::voiceNotFound(const std::string &voice, KokoroAneVariant variant,
                                             const std::vector<std::string> &available) {
    std::string list;
    // The separator goes before a name once the list holds something, so a and b give "a, b". With
    // no names the message ends after "Available: ".
    for (const std::string &name : available)
        list += (list.empty() ? "" : ", ") + name;
    return {KokoroAneErrorCode::voiceNotFound, "KokoroAne voice '" + voice + "' is not available for the " +
                                                   std::string(variant.rawValue()) + " variant. Available: " + list};
}

KokoroAneError KokoroAneError::invalidVoicePack(const std::string &message) {
    return {KokoroAneErrorCode::invalidVoicePack, "KokoroAne voice pack is invalid: " + message};
}

KokoroAneError KokoroAneError::phonemeSequenceTooLong(std::int64_t count) {
    // The limit in the text is the model's, whatever count the caller reports.
    return {KokoroAneErrorCode::phonemeSequenceTooLong,
            "KokoroAne phoneme sequence has " + std::to_string(count) + " characters (max " +
                std::to_string(KokoroAneConstants::maxPhonemeLength) + ")."};
}

KokoroAneError KokoroAneError::inputProcessingFailed(const std::string &message) {
    return {KokoroAneErrorCode::inputProcessingFailed, "KokoroAne input processing failed: " + message};
}

// KokoroAneManager::runChainWithinFrameCap() catches this kind and retries in smaller pieces, so
// the advice in the text reaches its callers when the phonemes could not be cut further.
KokoroAneError KokoroAneError::acousticFramesExceedCap(std::int64_t have, std::int64_t cap) {
    return {KokoroAneErrorCode::acousticFramesExceedCap, "KokoroAne PostAlbert produced T_a=" + std::to_string(have) +
                                                             " frames > MAX_FRAMES=" + std::to_string(cap) +
                                                             ". Chunk the input."};
}

// The cause appears twice: as text in the description, for logs, and as the exception itself, so a
// caller can still rethrow or inspect it. Copying the exception_ptr shares the same exception
// object.
KokoroAneError KokoroAneError::predictionFailed(const std::string &stage, std::exception_ptr underlying) {
    return {KokoroAneErrorCode::predictionFailed,
            "KokoroAne stage '" + stage + "' failed: " + platform::describe(underlying), underlying};
}

KokoroAneError KokoroAneError::unexpectedOutputShape(const std::string &stage, const std::string &expected,
                                                     const std::string &got) {
    return {KokoroAneErrorCode::unexpectedOutputShape,
            "KokoroAne stage '" + stage + "' returned unexpected shape (expected " + expected + ", got " + got + ")."};
}

// The manager raises this after a finished run whose samples hold a NaN or an infinity, naming the
// last stage of the back-end in use.
KokoroAneError KokoroAneError::nonFiniteModelOutput(const std::string &stage, const std::string &output) {
    return {KokoroAneErrorCode::nonFiniteModelOutput,
            "KokoroAne stage '" + stage + "' returned non-finite values in '" + output +
                "'. The CoreML runtime mis-executed the model on this OS (seen on iOS 27 betas, see Sonvale "
                "issue #738)."};
}

KokoroAneError KokoroAneError::audioConversionFailed(const std::string &message) {
    return {KokoroAneErrorCode::audioConversionFailed, "KokoroAne audio conversion failed: " + message};
}

} // namespace sonvale
