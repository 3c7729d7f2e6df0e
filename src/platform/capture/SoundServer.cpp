/*
 * Connects to a PulseAudio server and turns its asynchronous callbacks into blocking queries. A
 * query takes the Lock, starts an operation and sleeps in await, while callbacks on the event
 * thread fill a Reply and signal the mainloop. After that resultOf hands the result over, or
 * rethrows on the calling thread what a callback caught. Connecting uses the same timed wait, with
 * the context's state in place of an operation. The context and mainloop are shared with the event
 * thread, so once that thread runs they are used under the Lock until release has stopped it.
 */
#include "platform/capture/SoundServer.hpp"

#include "platform/capture/CaptureError.hpp"

#include <pulse/pulseaudio.h>

#include <charconv>
#include <exception>
#include <set>
#include <string_view>

namespace sonvale::platform::capture {
namespace {

// What an introspection callback collects, filled on the event thread under the mainloop lock.
template <typename Result> struct Reply {
    explicit Reply(pa_threaded_mainloop *loop) : mainloop(loop) {}

    // A callback receives a single user pointer, so the reply carries the mainloop that has to be
    // signalled.
    pa_threaded_mainloop *mainloop;
    // Starts out empty, so an answer without entries reads as an empty list or as no device.
    Result result{};
    std::exception_ptr error;
};

// The 0 means the event thread doesn't wait for the sleeper to accept the signal; it needn't,
// because results are copied into the reply and not borrowed from the callback's arguments.
template <typename Result> void finish(Reply<Result> &reply) {
    pa_threaded_mainloop_signal(reply.mainloop, 0);
}

// Runs `add` on one list entry; an exception must not cross the C library, so it is kept for the caller.
template <typename Result, typename Add> void collect(Reply<Result> &reply, int eol, Add add) {
    // A nonzero eol closes the list and comes without an entry, so `add`, which dereferences the
    // entry, must not run then.
    if (eol != 0) {
        finish(reply);
        return;
    }
    try {
        add(reply.result);
    } catch (...) {
        // Later entries still arrive after this, but resultOf throws, so a partial result never
        // reaches the caller.
        reply.error = std::current_exception();
    }
}

// Returns a copy because the list's strings belong to the library and may be gone after the
// callback. A missing list or key gives an empty string.
std::string property(const pa_proplist *properties, const char *key) {
    const char *value = properties ? pa_proplist_gets(properties, key) : nullptr;
    return value ? value : "";
}

std::optional<std::int32_t> parseProcessId(std::string_view text) {
    std::int32_t id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    // The number must fill the whole text: "4213" gives 4213, "12a" stops at the "a" and gives
    // none, and "99999999999" is out of range for 32 bits and gives none.
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return id;
}

// Copies what is needed while the library's struct is still valid, that is, during the callback.
// recordsMonitor keeps its default here, since the stream names only its source; recordStreams
// fills it in.
RecordStreamInfo describeRecordStream(const pa_source_output_info &info) {
    RecordStreamInfo stream;
    stream.index = info.index;
    stream.corked = info.corked != 0;
    stream.processId = parseProcessId(property(info.proplist, PA_PROP_APPLICATION_PROCESS_ID));
    stream.applicationId = property(info.proplist, PA_PROP_APPLICATION_ID);
    stream.processBinary = property(info.proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
    return stream;
}

// Stays registered after the constructor is done, so a connection lost during a query wakes await
// at once instead of at its deadline. It passes no state on; whoever wakes reads the context
// again.
void signalMainloop(pa_context *, void *mainloop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(mainloop), 0);
}

} // namespace

// Must not be created inside a callback: the event thread already holds this lock there, and the
// library forbids locking from that thread.
SoundServer::Lock::Lock(const SoundServer &server) : mainloop_(server.mainloop_) {
    pa_threaded_mainloop_lock(mainloop_);
}

SoundServer::Lock::~Lock() {
    pa_threaded_mainloop_unlock(mainloop_);
}

SoundServer::SoundServer(const std::string &clientName, std::chrono::milliseconds timeout) : timeout_(timeout) {
    try {
        mainloop_ = pa_threaded_mainloop_new();
        if (!mainloop_)
            throw CaptureError(CaptureFailure::connect, PA_ERR_INTERNAL, "Couldn't start the sound-server client");
        context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), clientName.c_str());
        if (!context_)
            throw CaptureError(CaptureFailure::connect, PA_ERR_INTERNAL, "Couldn't start the sound-server client");
        // Set before the event thread starts and the connection is opened, so that no state change
        // goes unsignalled.
        pa_context_set_state_callback(context_, signalMainloop, mainloop_);
        if (pa_threaded_mainloop_start(mainloop_) < 0)
            throw CaptureError(CaptureFailure::connect, PA_ERR_INTERNAL, "Couldn't start the sound-server client");

        // From here on the event thread is running. The lock ends with the try block, so a throw
        // below gives it up before release() runs, which needs the mainloop unlocked in order to
        // stop it.
        Lock lock(*this);
        // Never spawn a server: the user's session owns it, and a listener must not leave one behind.
        bool started = pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
        bool inTime = true;
        // One deadline covers all the intermediate states, so the timeout limits the whole
        // connection attempt and not each step.
        const auto deadline = replyDeadline();
        // Each wake-up only means that something happened, so the state is read again. A failed
        // context clears `started` and skips the wait; a passed deadline clears `inTime`.
        while (started && inTime && pa_context_get_state(context_) != PA_CONTEXT_READY) {
            started = PA_CONTEXT_IS_GOOD(pa_context_get_state(context_));
            inTime = !started || waitForEvent(deadline);
        }
        if (!started || !inTime) {
            // Running out of time is decided here and not by the library, so the context has no
            // error number for it.
            const int error = inTime ? lastError() : PA_ERR_TIMEOUT;
            throw CaptureError(CaptureFailure::connect, error,
                               "Couldn't connect to the sound server: " + errorText(error));
        }
    } catch (...) {
        // The destructor doesn't run when a constructor throws, so whatever was created so far is
        // freed here.
        release();
        throw;
    }
}

SoundServer::~SoundServer() {
    release();
}

// Copes with a half-built object, because the constructor calls it from any failed step. The order
// matters: disconnect under the lock, stop the thread, drop the context, free the mainloop.
void SoundServer::release() noexcept {
    if (context_) {
        if (mainloop_) {
            Lock lock(*this);
            // Disconnecting changes the state, which would otherwise call back into an object
            // being taken down.
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
        }
    }
    // Must run without the lock: it waits for the event thread to end, and that thread needs the
    // lock to get there. Afterwards no callback can run, so the rest needs no locking.
    if (mainloop_)
        pa_threaded_mainloop_stop(mainloop_);
    if (context_)
        pa_context_unref(context_);
    // Comes after the context is dropped, because the context works through this mainloop's API.
    if (mainloop_)
        pa_threaded_mainloop_free(mainloop_);
    context_ = nullptr;
    mainloop_ = nullptr;
}

bool SoundServer::isConnected() const {
    Lock lock(*this);
    return pa_context_get_state(context_) == PA_CONTEXT_READY;
}

// True means only that the wait ended, be it through a callback, the timer or another thread's
// signal. Callers therefore check their own condition in a loop and pass the same deadline again.
bool SoundServer::waitForEvent(Clock::time_point deadline) const {
    // The timer runs on the library's clock, so the deadline is passed on as time left: 2 s before
    // it, 2,000,000 microseconds are added to that clock's present time. Less than one microsecond
    // rounds down to 0 and counts as passed.
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0)
        return false;
    // The threaded mainloop's wait has no time limit, so a timer on the event thread ends it at the latest.
    pa_time_event *wakeUp = pa_context_rttime_new(
        context_, pa_rtclock_now() + static_cast<pa_usec_t>(left.count()),
        [](pa_mainloop_api *, pa_time_event *, const timeval *, void *mainloop) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(mainloop), 0);
        },
        mainloop_);
    // Gives up the lock while asleep, which lets the event thread run callbacks, and holds it
    // again on return.
    pa_threaded_mainloop_wait(mainloop_);
    // Freed even if it hasn't fired, or it would later wake some unrelated wait.
    if (wakeUp)
        pa_threaded_mainloop_get_api(mainloop_)->time_free(wakeUp);
    return true;
}

// Reads the context, so the caller holds the Lock, as the constructor and await do.
int SoundServer::lastError() const {
    return pa_context_errno(context_);
}

std::string SoundServer::errorText(int error) {
    const char *text = pa_strerror(error);
    return text ? text : "Unknown error";
}

namespace {

// Waits, with the lock held, until the server has answered `operation` in full.
void await(const SoundServer &server, pa_operation *operation) {
    bool answered = false;
    bool inTime = true;
    // A null operation means the request could not even be started; it falls through to the throw
    // below with the context's error.
    if (operation) {
        const auto deadline = server.replyDeadline();
        while (inTime && pa_operation_get_state(operation) == PA_OPERATION_RUNNING &&
               PA_CONTEXT_IS_GOOD(pa_context_get_state(server.context())))
            inTime = server.waitForEvent(deadline);
        // A cancelled operation calls nothing back, so the caller's reply may go out of scope.
        if (!inTime)
            pa_operation_cancel(operation);
        // Read before the reference is dropped, which may free the operation. A lost connection
        // also ends the loop, but without reaching DONE, so it is reported as a failure.
        answered = pa_operation_get_state(operation) == PA_OPERATION_DONE;
        pa_operation_unref(operation);
    }
    if (!answered) {
        const int error = inTime ? server.lastError() : PA_ERR_TIMEOUT;
        throw CaptureError(CaptureFailure::request, error,
                           "The sound server didn't answer: " + SoundServer::errorText(error));
    }
}

// Moves the result out, so call it once per reply, after await has returned.
template <typename Result> Result resultOf(Reply<Result> &reply) {
    if (reply.error)
        std::rethrow_exception(reply.error);
    return std::move(reply.result);
}

} // namespace

std::vector<RecordStreamInfo> SoundServer::recordStreams() {
    // Which sources are monitors is a property of the source, so both lists are read in one session.
    using SourceOfStream = std::pair<std::uint32_t, RecordStreamInfo>;
    // Both replies are declared outside the lock's scope, so they outlive the operations that
    // write to them, even when await throws.
    Reply<std::vector<SourceOfStream>> streams(mainloop_);
    Reply<std::set<std::uint32_t>> monitors(mainloop_);
    {
        Lock lock(*this);
        await(*this, pa_context_get_source_info_list(
                         context_,
                         [](pa_context *, const pa_source_info *info, int eol, void *data) {
                             auto &reply = *static_cast<Reply<std::set<std::uint32_t>> *>(data);
                             collect(reply, eol, [info](auto &indices) {
                                 if (info->monitor_of_sink != PA_INVALID_INDEX)
                                     indices.insert(info->index);
                             });
                         },
                         &monitors));
        await(*this, pa_context_get_source_output_info_list(
                         context_,
                         [](pa_context *, const pa_source_output_info *info, int eol, void *data) {
                             auto &reply = *static_cast<Reply<std::vector<SourceOfStream>> *>(data);
                             // The source index travels beside the description, which has no field
                             // for it, until it can be matched below.
                             collect(reply, eol, [info](auto &list) {
                                 list.emplace_back(info->source, describeRecordStream(*info));
                             });
                         },
                         &streams));
    }
    const auto monitorIndices = resultOf(monitors);
    std::vector<RecordStreamInfo> list;
    // With monitors {1, 4}, a stream on source 4 is marked as recording a monitor and one on
    // source 2 is not.
    for (auto &[source, stream] : resultOf(streams)) {
        stream.recordsMonitor = monitorIndices.count(source) > 0;
        list.push_back(std::move(stream));
    }
    return list;
}

SoundServer::DefaultDevices SoundServer::defaultDevices() {
    Reply<DefaultDevices> devices(mainloop_);
    Lock lock(*this);
    await(*this, pa_context_get_server_info(
                     context_,
                     [](pa_context *, const pa_server_info *info, void *data) {
                         auto &reply = *static_cast<Reply<DefaultDevices> *>(data);
                         // This callback comes once and has no end-of-list flag, so it catches and
                         // signals by itself instead of through collect.
                         try {
                             if (info && info->default_source_name)
                                 reply.result.source = info->default_source_name;
                             if (info && info->default_sink_name)
                                 reply.result.sink = info->default_sink_name;
                         } catch (...) {
                             reply.error = std::current_exception();
                         }
                         finish(reply);
                     },
                     &devices));
    return resultOf(devices);
}

std::optional<SourceDescription> SoundServer::defaultSource() {
    // Finishes, and gives up its own lock, before the lock below is taken. Each of the two
    // requests has its own deadline, so with the default timeout this can block for about 10 s.
    const auto name = defaultDevices().source;
    if (!name)
        return std::nullopt;
    Reply<std::optional<SourceDescription>> source(mainloop_);
    Lock lock(*this);
    await(*this, pa_context_get_source_info_by_name(
                     context_, name->c_str(),
                     [](pa_context *, const pa_source_info *info, int eol, void *data) {
                         auto &reply = *static_cast<Reply<std::optional<SourceDescription>> *>(data);
                         // Runs only for an actual entry; if the lookup ends without one, `found`
                         // stays empty and the caller gets none.
                         collect(reply, eol, [info](auto &found) {
                             found = SourceDescription{info->name, double(info->sample_spec.rate),
                                                       info->sample_spec.channels,
                                                       info->monitor_of_sink != PA_INVALID_INDEX};
                         });
                     },
                     &source));
    return resultOf(source);
}

// Asks about the sink and not the source: the sink names its monitor, and the sink's own rate and
// channel count are reported as the monitor's.
std::optional<SourceDescription> SoundServer::defaultSinkMonitor() {
    const auto name = defaultDevices().sink;
    if (!name)
        return std::nullopt;
    Reply<std::optional<SourceDescription>> monitor(mainloop_);
    Lock lock(*this);
    await(*this, pa_context_get_sink_info_by_name(
                     context_, name->c_str(),
                     [](pa_context *, const pa_sink_info *info, int eol, void *data) {
                         auto &reply = *static_cast<Reply<std::optional<SourceDescription>> *>(data);
                         collect(reply, eol, [info](auto &found) {
                             // A sink without a monitor leaves the result empty, the same answer
                             // as having no default output.
                             if (info->monitor_source_name)
                                 found = SourceDescription{info->monitor_source_name, double(info->sample_spec.rate),
                                                           info->sample_spec.channels, true};
                         });
                     },
                     &monitor));
    return resultOf(monitor);
}

} // namespace sonvale::platform::capture
