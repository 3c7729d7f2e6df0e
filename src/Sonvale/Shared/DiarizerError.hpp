/*
 * Pairs an enumeration of failure kinds with an error type that outside code makes through named
 * factories, keeping the kind as the base error's integer code.
 */
#pragma once

#include "platform/core/Error.hpp"

#include <string>

namespace sonvale {

// The values follow the order of declaration from 0, so inserting or moving an enumerator changes
// the codes of those after it.
enum class DiarizerErrorCode {
    processingFailed,
    notInitialized,
    modelDownloadFailed,
    modelCompilationFailed,
    embeddingExtractionFailed,
    invalidAudioData,
    memoryAllocationFailed,
    invalidArrayBounds,
};

// The failure of the chunk diarizer, also thrown by the aligned-array allocator.
class DiarizerError : public platform::Error {
public:
    static constexpr const char *errorDomain = "Sonvale.DiarizerError";

    static DiarizerError processingFailed(const std::string &message);
    static DiarizerError notInitialized();
    static DiarizerError modelDownloadFailed();
    static DiarizerError modelCompilationFailed();
    static DiarizerError embeddingExtractionFailed();
    static DiarizerError invalidAudioData();
    static DiarizerError memoryAllocationFailed();
    static DiarizerError invalidArrayBounds();

    // The cast back is valid because the constructor accepts nothing but a DiarizerErrorCode.
    DiarizerErrorCode kind() const noexcept { return static_cast<DiarizerErrorCode>(code()); }

private:
    DiarizerError(DiarizerErrorCode kind, std::string description);
};

} // namespace sonvale
