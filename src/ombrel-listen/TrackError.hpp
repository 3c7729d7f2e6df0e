#pragma once

#include "platform/core/Error.hpp"

namespace ombrel {

enum class TrackErrorCode : int {
    noAudioFormat = 1,
};

// A track that cannot be made.
class TrackError : public sonvale::platform::Error {
public:
    static constexpr const char *kDomain = "ombrel";

    explicit TrackError(TrackErrorCode code);

    TrackErrorCode errorCode() const noexcept { return static_cast<TrackErrorCode>(code()); }
};

} // namespace ombrel
