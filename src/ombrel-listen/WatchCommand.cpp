#include "ombrel-listen/Commands.hpp"

#include "ombrel-listen/EventWriter.hpp"
#include "ombrel-listen/MicUseWatch.hpp"
#include "ombrel-listen/ParentProcess.hpp"
#include "platform/capture/CaptureError.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace ombrel {
namespace {

using sonvale::platform::capture::RecordStreamInfo;
using sonvale::platform::capture::SoundServer;

constexpr std::chrono::milliseconds kPassInterval{1500};

// The sound server's record streams, over one connection kept between passes. When the server is
// away (not started yet, restarted), a pass sees no streams and the next pass connects again; the
// parent is told once per outage, as an empty list alone would read as "nobody uses the microphone".
class RecordStreamReader {
public:
    std::vector<RecordStreamInfo> read() {
        try {
            if (!server_ || !server_->isConnected())
                server_ = std::make_unique<SoundServer>("Ombrel watch");
            auto streams = server_->recordStreams();
            reportedOutage_ = false;
            return streams;
        } catch (const sonvale::platform::capture::CaptureError &error) {
            server_.reset();
            // Once per outage: the watch asks every 1.5 seconds.
            if (!reportedOutage_)
                emit({{"type", "warn"}, {"message", std::string("Can't see who uses audio input: ") + error.what()}});
            reportedOutage_ = true;
            return {};
        }
    }

    void disconnect() noexcept { server_.reset(); }

private:
    std::unique_ptr<SoundServer> server_;
    bool reportedOutage_ = false;
};

} // namespace

void watchMic() {
    const pid_t ownProcess = ::getpid();
    const pid_t parentProcess = ::getppid();
    MicUseWatch watch(ownProcess, parentProcess);
    RecordStreamReader streams;
    for (;;) {
        if (auto apps = watch.update(streams.read()))
            emit({{"type", "mic"}, {"apps", *apps}});
        if (parentIsGone(parentProcess)) {
            streams.disconnect();
            std::exit(0);
        }
        std::this_thread::sleep_for(kPassInterval);
    }
}

} // namespace ombrel
