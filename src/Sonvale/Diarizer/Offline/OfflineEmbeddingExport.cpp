// The embedding export of the offline diarizer: every window-speaker embedding with its cluster, as one
// JSON array, for examining embeddings and clustering outside the program.
#include "Sonvale/Diarizer/Offline/OfflineDiarizerManager.hpp"

#include "Sonvale/Diarizer/Offline/OfflineDiarizationError.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace sonvale {
namespace {

[[noreturn]] void throwSystemError(const std::string &what) {
    throw std::system_error(errno, std::generic_category(), what);
}

double checkedFinite(double value) {
    if (!std::isfinite(value))
        throw OfflineDiarizationError::exportFailed("Cannot encode the non-finite number " + std::to_string(value));
    return value;
}

// The double that prints as the shortest text reading back to the same 32-bit value, so that a
// 32-bit 0.1 is written as 0.1 and not as its 64-bit widening.
double shortestFloat(float value) {
    checkedFinite(value);
    char text[32];
    const auto end = std::to_chars(std::begin(text), std::end(text), value).ptr;
    return std::strtod(std::string(text, end).c_str(), nullptr);
}

nlohmann::json exportPayload(const TimedEmbedding &embedding, std::int64_t cluster) {
    auto embedding256 = nlohmann::json::array();
    for (const float value : embedding.embedding256)
        embedding256.push_back(shortestFloat(value));
    auto rho128 = nlohmann::json::array();
    for (const double value : embedding.rho128)
        rho128.push_back(checkedFinite(value));
    return {{"chunkIndex", embedding.chunkIndex},
            {"speakerIndex", embedding.speakerIndex},
            {"startFrame", embedding.startFrame},
            {"endFrame", embedding.endFrame},
            {"startTime", checkedFinite(embedding.startTime)},
            {"endTime", checkedFinite(embedding.endTime)},
            {"embedding256", std::move(embedding256)},
            {"rho128", std::move(rho128)},
            {"cluster", cluster}};
}

// Writes a temporary file beside the target and renames it over the target, so that a failed write
// never leaves a truncated export behind.
void replaceFileAtomically(const std::string &path, const std::string &contents) {
    std::string temporary = path + ".XXXXXX";
    const int descriptor = ::mkstemp(temporary.data());
    if (descriptor < 0)
        throwSystemError("Cannot create a file beside " + path);
    bool closed = false;
    try {
        for (std::size_t written = 0; written < contents.size();) {
            const auto count = ::write(descriptor, contents.data() + written, contents.size() - written);
            if (count < 0) {
                if (errno == EINTR)
                    continue;
                throwSystemError("Cannot write " + temporary);
            }
            written += static_cast<std::size_t>(count);
        }
        if (::fchmod(descriptor, 0644) != 0 || ::fsync(descriptor) != 0)
            throwSystemError("Cannot finish " + temporary);
        closed = true;
        if (::close(descriptor) != 0)
            throwSystemError("Cannot finish " + temporary);
    } catch (...) {
        if (!closed)
            ::close(descriptor);
        ::unlink(temporary.c_str());
        throw;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        errno = error;
        throwSystemError("Cannot replace " + path);
    }
}

} // namespace

void OfflineDiarizerManager::exportEmbeddings(const std::vector<TimedEmbedding> &embeddings,
                                              const std::vector<int> &assignments, const std::string &path) const {
    auto payloads = nlohmann::json::array();
    for (std::size_t i = 0; i < embeddings.size(); ++i)
        payloads.push_back(exportPayload(embeddings[i], i < assignments.size() ? assignments[i] : -1));
    replaceFileAtomically(path, payloads.dump());
    logger_.info("Exported " + std::to_string(payloads.size()) + " embeddings to " + path);
}

} // namespace sonvale
