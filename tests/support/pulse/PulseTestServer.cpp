/*
 * Runs a PulseAudio server of its own for a test, with its configuration, socket, log and home
 * folders all inside one temporary directory. The constructor writes the configuration, starts the
 * server, polls the socket until a connection succeeds, and only then points PULSE_SERVER of this
 * process at it. The destructor goes the other way round, and clients are started with the same
 * private environment as the server.
 */
#include "support/pulse/PulseTestServer.hpp"
#include "support/Patience.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace sonvale::testing {
namespace {

constexpr const char *kServerProgram = "pulseaudio";

std::string readAll(const std::filesystem::path &path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each probe opens and closes a connection of its own. False means "not yet" and lets the caller
// retry, whereas a path that can never fit raises an exception, since waiting would not help.
bool acceptsConnections(const std::filesystem::path &socketPath) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath.string();
    // Equality is refused too, which leaves at least one byte for the terminating zero. The copy
    // below writes no terminator and relies on `address` having been zeroed.
    if (path.size() >= sizeof address.sun_path) {
        ::close(fd);
        throw std::runtime_error("socket path too long: " + path);
    }
    path.copy(address.sun_path, path.size());
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

} // namespace

ScopedEnvironment::ScopedEnvironment(std::string name, const std::string &value) : name_(std::move(name)) {
    // The old value is copied into a string because the setenv below may invalidate the pointer
    // getenv returned. An unset variable leaves previous_ empty, so the destructor removes the
    // name, while one set to empty text is restored as empty.
    if (const char *old = std::getenv(name_.c_str()))
        previous_ = old;
    ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnvironment::~ScopedEnvironment() {
    if (previous_)
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

std::optional<std::string> PulseTestServer::unavailableReason() {
    if (findProgram(kServerProgram) && findProgram("parecord") && findProgram("paplay"))
        return std::nullopt;
    return "the PulseAudio server and its tools are not installed (Debian packages pulseaudio and "
           "pulseaudio-utils); the sound-server tests cannot run";
}

PulseTestServer::PulseTestServer(Options options) {
    // The folders must exist before the server starts, since clientEnvironment() names them as its
    // home and runtime folders.
    std::filesystem::create_directories(directory_ / "home");
    std::filesystem::create_directories(directory_ / "runtime");
    writeConfiguration(options);
    // The server refuses nothing as root in per-user mode (it only warns), so the same command runs for
    // a developer and in a container. Like a desktop's sound server it asks for a raised priority (granted
    // to root, quietly skipped otherwise), so its devices keep time on a machine busy with other work.
    ChildProcess::Options process;
    process.environment = clientEnvironment();
    process.standardError = directory_ / "server.log";
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{kServerProgram, "--daemonize=no", "-n", "--exit-idle-time=-1", "--system=false",
                                 "--use-pid-file=no", "--realtime=no", "--high-priority=yes", "-F",
                                 (directory_ / "server.pa").string()},
        process);
    // If this throws, the destructor of PulseTestServer does not run, but the members already
    // built are destroyed: server_ stops the process first, and directory_, declared before it,
    // goes last.
    waitUntilListening();
    serverVariable_ = std::make_unique<ScopedEnvironment>("PULSE_SERVER", address());
}

PulseTestServer::~PulseTestServer() {
    // The variable is put back before the server stops, so this process no longer points at a
    // server that is going away.
    serverVariable_.reset();
    server_->terminate();
}

std::string PulseTestServer::address() const {
    return "unix:" + (directory_ / "native").string();
}

std::vector<std::string> PulseTestServer::clientEnvironment() const {
    const auto home = (directory_ / "home").string();
    const auto runtime = (directory_ / "runtime").string();
    return {"PULSE_SERVER=" + address(), "HOME=" + home, "XDG_CONFIG_HOME=" + home, "XDG_RUNTIME_DIR=" + runtime,
            "PULSE_RUNTIME_PATH=" + runtime};
}

std::unique_ptr<ChildProcess> PulseTestServer::startClient(const std::vector<std::string> &arguments,
                                                           std::vector<std::string> environment) const {
    ChildProcess::Options process;
    process.environment = clientEnvironment();
    // Appended after the defaults, so a caller's entry replaces a default of the same name when
    // mergedEnvironment merges the list.
    process.environment.insert(process.environment.end(), environment.begin(), environment.end());
    return std::make_unique<ChildProcess>(arguments, process);
}

std::unique_ptr<ChildProcess> PulseTestServer::startCorkedRecorder(const std::string &applicationId) const {
    return startClient({PULSE_CORKED_RECORDER, applicationId});
}

void PulseTestServer::writeConfiguration(const Options &options) const {
    std::ofstream config(directory_ / "server.pa");
    config << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << (directory_ / "native").string()
           << "\n";
    if (options.withSpeaker)
        config << "load-module module-null-sink sink_name=speaker rate=48000 channels=2\n"
                  "set-default-sink speaker\n";
    // A tone played into a sink of its own reaches the microphone in steady buffers. Without a speaker
    // that sink would become the default output, so the microphone is then a sine source, which is
    // clocked in bursts of two seconds.
    if (options.withMicrophone && !options.withSpeaker)
        config << "load-module module-sine-source source_name=microphone rate=48000 frequency=440\n"
                  "set-default-source microphone\n";
    // The order of the lines matters, as the server loads modules one by one: the sink has to
    // exist before the tone can play into it and before its monitor can be remapped as the
    // microphone.
    if (options.withMicrophone && options.withSpeaker) {
        config << "load-module module-null-sink sink_name=" << kMicrophoneSink << " rate=48000 channels=1\n";
        if (options.microphoneTone)
            config << "load-module module-sine sink=" << kMicrophoneSink << " frequency=440\n";
        config << "load-module module-remap-source source_name=microphone master=" << kMicrophoneSink
               << ".monitor channels=1 master_channel_map=mono channel_map=mono\n"
                  "set-default-source microphone\n";
    }
    if (!config)
        throw std::runtime_error("cannot write the sound server's configuration");
}

void PulseTestServer::waitUntilListening() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!acceptsConnections(directory_ / "native")) {
        // A zero timeout only asks whether the server has already exited, so a failed start is
        // reported at once with its log instead of after the full kPatience.
        if (server_->waitForExit(std::chrono::milliseconds(0)) || std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error("the test sound server did not start:\n" + readAll(directory_ / "server.log"));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace sonvale::testing
