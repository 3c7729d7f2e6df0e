/*
 * Finds out whether a connection is possible by making one and dropping it again. A private main
 * loop is driven by hand on the calling thread, so the context's state changes only inside the
 * loop's own steps. Each round maps the state to an outcome, returns once it is settled, and
 * otherwise spends the time left on one more loop iteration.
 */
#include "platform/capture/SoundServerProbe.hpp"

#include <pulse/context.h>
#include <pulse/mainloop.h>

#include <memory>

namespace sonvale::platform::capture {
namespace {

struct MainloopDeleter {
    void operator()(pa_mainloop *loop) const { pa_mainloop_free(loop); }
};

struct ContextDeleter {
    void operator()(pa_context *context) const {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};

enum class Outcome { pending, accepted, refused };

Outcome outcomeOf(pa_context_state_t state) {
    switch (state) {
    case PA_CONTEXT_READY:
        return Outcome::accepted;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        return Outcome::refused;
    default:
        return Outcome::pending;
    }
}

} // namespace

bool soundServerAcceptsConnections(const std::string &clientName, std::chrono::milliseconds timeout) {
    std::unique_ptr<pa_mainloop, MainloopDeleter> loop(pa_mainloop_new());
    if (!loop)
        return false;
    // Declared after the loop so that it is destroyed first: the context works through the loop's
    // API and must be disconnected while the loop still exists.
    std::unique_ptr<pa_context, ContextDeleter> context(
        pa_context_new(pa_mainloop_get_api(loop.get()), clientName.c_str()));
    if (!context)
        return false;
    if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return false;

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A server that neither answers nor refuses must not hang the caller: wait in bounded steps.
    while (true) {
        // The state is read before the clock, so a connection that became ready in the last step
        // still counts when the deadline has just passed.
        const auto outcome = outcomeOf(pa_context_get_state(context.get()));
        if (outcome != Outcome::pending)
            return outcome == Outcome::accepted;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        if (pa_mainloop_prepare(loop.get(), static_cast<int>(left.count())) < 0 || pa_mainloop_poll(loop.get()) < 0 ||
            pa_mainloop_dispatch(loop.get()) < 0)
            return false;
    }
}

} // namespace sonvale::platform::capture
