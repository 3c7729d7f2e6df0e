/*
 * Starts the listener binary with pipes on its standard input and output, and turns what it prints
 * into timed JSON events. Bytes read from the output pipe collect in one buffer, from which
 * complete lines are taken one at a time, so waiting for a certain event type is repeated reading
 * of single events under one deadline. The exit status is kept once the process has been reaped,
 * and later waits and the destructor rely on it. A separate reader walks a WAV file's chunks to
 * compare the header's sizes with the bytes on disk.
 */
#include "ListenerChild.hpp"

#include "support/pulse/ChildProcess.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace ombrel::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Goes from the last byte down, so the highest byte is shifted furthest: 80 BB 00 00 (hex) becomes
// BB, then BB80, which is 48000. A count above 4 would push bytes out of the result.
std::uint32_t littleEndian(const unsigned char *bytes, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

} // namespace

ListenerChild::ListenerChild(const std::vector<std::string> &arguments, const std::vector<std::string> &environment,
                             const std::filesystem::path &standardError) {
    int in[2];
    int out[2];
    // Close-on-exec keeps the pipe ends out of every spawned program. If the listener inherited
    // the writing end of its own input, closeInput() would never give it an end of input.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make the listener's pipes");
    std::vector<std::string> args{OMBREL_LISTEN_BINARY};
    args.insert(args.end(), arguments.begin(), arguments.end());
    auto env = sonvale::testing::mergedEnvironment(environment);
    auto argv = sonvale::testing::pointersTo(args);
    auto envp = sonvale::testing::pointersTo(env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 do not carry the close-on-exec flag, so descriptors 0 and 1 stay
    // open in the listener while the originals close.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, standardError.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
    // posix_spawn returns the error number itself, so the message is built from its result and not
    // from errno.
    if (spawned != 0) {
        pid_ = -1;
        throw std::runtime_error(std::string("cannot start the listener: ") + std::strerror(spawned));
    }
}

ListenerChild::~ListenerChild() {
    closeInput();
    if (output_ >= 0)
        ::close(output_);
    // A process already reaped must not be signalled, because its id may belong to another process
    // by then.
    if (pid_ > 0 && !exitStatus_) {
        ::kill(pid_, SIGKILL);
        waitForExit(sonvale::testing::kPatience);
    }
}

std::optional<ListenerChild::Event> ListenerChild::nextEvent(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Buffered lines are served before the deadline and the end of output are checked, so
        // lines that arrived together are all returned even after the listener has exited.
        if (const auto end = pending_.find('\n'); end != std::string::npos) {
            const auto line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            auto body = nlohmann::json::parse(line, nullptr, false);
            EXPECT_FALSE(body.is_discarded()) << "not a JSON line: " << line;
            return Event{std::move(body), Clock::now()};
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (outputEnded_ || left.count() <= 0)
            return std::nullopt;
        // A closed pipe also wakes the poll; the read then returns 0, which marks the end of
        // output. A timeout or an interrupted poll goes round again with the time left recomputed.
        pollfd ready{output_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char chunk[4096];
        const ssize_t got = ::read(output_, chunk, sizeof chunk);
        if (got > 0)
            pending_.append(chunk, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR)
            outputEnded_ = true;
    }
}

std::vector<ListenerChild::Event> ListenerChild::eventsThrough(std::string_view type,
                                                               std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::vector<Event> events;
    // Each call gets only what remains of the shared deadline, so a steady stream of other events
    // cannot extend the wait.
    while (auto event = nextEvent(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()))) {
        events.push_back(std::move(*event));
        if (events.back().body.value("type", "") == type)
            break;
    }
    return events;
}

Clock::time_point ListenerChild::send(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(input_, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            throw std::runtime_error("cannot write to the listener");
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return Clock::now();
}

void ListenerChild::closeInput() {
    if (input_ >= 0)
        ::close(input_);
    // Forgetting the descriptor makes a second call, such as the destructor's, do nothing.
    input_ = -1;
}

void ListenerChild::kill(int signal) {
    ::kill(pid_, signal);
}

std::optional<int> ListenerChild::waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!exitStatus_) {
        int status = 0;
        // A child can be reaped only once, so the status is stored and later calls return it
        // without asking again. Even a zero timeout makes one check.
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_)
            exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        else if (Clock::now() >= deadline)
            break;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exitStatus_;
}

double WavLayout::seconds() const {
    // For 16-bit mono a frame is 2 bytes, so 64000 data bytes at 16000 Hz are 32000 frames, or 2
    // seconds. An unread header has zeros here and gives 0.
    const int frameBytes = channels * bitsPerSample / 8;
    return frameBytes > 0 && sampleRate > 0 ? static_cast<double>(dataBytes / frameBytes) / sampleRate : 0;
}

WavLayout readWavLayout(const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
    WavLayout layout;
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(&bytes[8], "WAVE", 4) != 0) {
        ADD_FAILURE() << file << " is not a RIFF WAVE file";
        return layout;
    }
    // The RIFF size leaves out its own 8-byte chunk header: a 1044-byte file states 1036. The
    // 64-bit 8 keeps the sum from wrapping.
    const bool riffMatches = littleEndian(&bytes[4], 4) + 8ull == bytes.size();
    bool sawFormat = false;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id(reinterpret_cast<const char *>(&bytes[at]), 4);
        const std::uint64_t size = littleEndian(&bytes[at + 4], 4);
        const std::size_t body = at + 8;
        if (id == "fmt " && body + 16 <= bytes.size()) {
            layout.formatTag = static_cast<int>(littleEndian(&bytes[body], 2));
            layout.channels = static_cast<int>(littleEndian(&bytes[body + 2], 2));
            layout.sampleRate = static_cast<int>(littleEndian(&bytes[body + 4], 4));
            layout.bitsPerSample = static_cast<int>(littleEndian(&bytes[body + 14], 2));
            sawFormat = true;
        }
        if (id == "data") {
            layout.dataBytes = size;
            // Holds only when the data chunk is the last thing in the file.
            layout.sizesMatchFile = riffMatches && body + size == bytes.size();
            if (!sawFormat)
                ADD_FAILURE() << file << " has its data before its format";
            return layout;
        }
        // Chunks are padded to an even length that their size does not count: a size of 5 moves on
        // by 6.
        at = body + size + (size & 1);
    }
    ADD_FAILURE() << file << " has no data chunk";
    return layout;
}

} // namespace ombrel::testing
