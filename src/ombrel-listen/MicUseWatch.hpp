#pragma once

#include "platform/capture/SoundServer.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ombrel {

// Decides, pass by pass, which applications the watch reports as using audio input: those with a
// running record stream on a real input (not corked, not recording what is played), other than the
// listener itself and its parent, named by their application identifier.
class MicUseWatch {
public:
    MicUseWatch(std::int32_t ownProcess, std::int32_t parentProcess);

    // The identifiers of the applications using audio input: canonically composed, sorted by code
    // point, each once. A stream that gives no process id counts as process 0.
    std::vector<std::string>
    appsUsingInput(const std::vector<sonvale::platform::capture::RecordStreamInfo> &streams) const;

    // The list to report after a look at the record streams: always on the first pass, afterwards
    // only when it differs from the list reported last.
    std::optional<std::vector<std::string>>
    update(const std::vector<sonvale::platform::capture::RecordStreamInfo> &streams);

private:
    std::int32_t ownProcess_;
    std::int32_t parentProcess_;
    std::optional<std::vector<std::string>> previous_;
};

} // namespace ombrel
