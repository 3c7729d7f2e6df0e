/*
 * Keeps a fixed table of paths that the SIGINT and SIGTERM handler unlinks before the process ends
 * by that signal. add() fills and arms a slot, drop() disarms it, and Hold objects raise a counter
 * that makes the handler only note the signal until the last one ends. The table is static and the
 * flags are atomic because a handler may neither lock nor allocate.
 */
#include "platform/core/RemovalOnInterrupt.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>

#include <unistd.h>

namespace sonvale::platform {

namespace {

// A process keeps a few such files at a time; tickets are never reused, so a handler never reads a path
// that is being written.
constexpr std::size_t kTickets = 64;
constexpr std::size_t kPathBytes = 4096;

struct RemovalTicket {
    std::atomic<bool> armed{false};
    char path[kPathBytes] = {};
};

std::array<RemovalTicket, kTickets> removalTickets;
std::atomic<std::size_t> ticketsIssued{0};
std::atomic<int> interruptHolds{0};
std::atomic<int> heldInterrupt{0};
std::once_flag interruptHandlersInstalled;

// Runs inside a signal handler: only calls that are safe there.
void endByInterrupt(int signal) noexcept {
    // The counter also rises for refused requests, so it can pass 64 and must be clamped to the
    // table.
    const std::size_t issued = std::min(ticketsIssued.load(), kTickets);
    for (std::size_t ticket = 0; ticket < issued; ++ticket)
        if (removalTickets[ticket].armed.load())
            ::unlink(removalTickets[ticket].path);
    // The default action is restored first, so the raised signal ends the process instead of
    // entering the handler again. Raised inside the handler, the signal is blocked and takes
    // effect when the handler returns.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void onInterrupt(int signal) {
    if (interruptHolds.load() == 0) {
        endByInterrupt(signal);
        return;
    }
    heldInterrupt.store(signal);
    // The last hold may have ended meanwhile without seeing the interrupt.
    if (interruptHolds.load() == 0)
        if (const int held = heldInterrupt.exchange(0))
            endByInterrupt(held);
}

void installInterruptHandlers() {
    for (const int signal : {SIGINT, SIGTERM}) {
        struct sigaction current {};
        // With SA_SIGINFO set the handler is in another member of the structure, so comparing
        // sa_handler alone would not show that one is installed.
        if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL ||
            (current.sa_flags & SA_SIGINFO) != 0)
            continue;
        struct sigaction action {};
        action.sa_handler = onInterrupt;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

} // namespace

std::optional<std::size_t> RemovalOnInterrupt::add(const std::filesystem::path &path) noexcept {
    std::call_once(interruptHandlersInstalled, installInterruptHandlers);
    const std::string &text = path.native();
    // The terminating null needs a byte too, so the longest path accepted has 4095.
    if (text.size() >= kPathBytes)
        return std::nullopt;
    const std::size_t ticket = ticketsIssued.fetch_add(1);
    if (ticket >= kTickets)
        return std::nullopt;
    std::memcpy(removalTickets[ticket].path, text.c_str(), text.size() + 1);
    // Armed only after the path is complete, because the handler reads a path as soon as it sees
    // the flag set.
    removalTickets[ticket].armed.store(true);
    return ticket;
}

void RemovalOnInterrupt::drop(std::size_t ticket) noexcept {
    if (ticket < kTickets)
        removalTickets[ticket].armed.store(false);
}

RemovalOnInterrupt::Hold::Hold() noexcept {
    interruptHolds.fetch_add(1);
}

RemovalOnInterrupt::Hold::~Hold() {
    // fetch_sub returns the count before the decrement, so 1 marks the last hold. The exchange
    // takes the signal out, so this thread and the handler's second check cannot both act on it.
    if (interruptHolds.fetch_sub(1) == 1)
        if (const int held = heldInterrupt.exchange(0))
            endByInterrupt(held);
}

} // namespace sonvale::platform
