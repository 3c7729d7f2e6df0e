// The whole offline diarization of ten minutes of two tone voices with models of the production sizes
// (random weights whose decisions follow the stand-ins, so the run handles realistic numbers of
// speakers and embeddings). Reported: the real-time factor and the time during which no model
// prediction was running (the diarizer's own work: audio handling, the window stream, clustering and
// reconstruction), in seconds and as a share of the audio's duration. The same run is then repeated by a
// child process pinned to the first `--fewer-cores` of this process's cores (default 2, 0 skips it), so
// the speed-up from the extra cores is measured in one run; CPU seconds (user and system) are given for
// both.
//
//     bench_diarization_e2e [--minutes=N] [--fewer-cores=N]    (defaults 10 and 2)

#include "Sonvale/Diarizer/Offline/OfflineDiarizerManager.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "diarizer-standins/StandInRepository.hpp"
#include "diarizer-standins/ToneVoices.hpp"
#include "platform/ml/MLModel.hpp"
#include "support/ClockedModel.hpp"
#include "support/BenchmarkMain.hpp"

#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace sonvale;
using Clock = std::chrono::steady_clock;
namespace names = ModelNames::OfflineDiarizer;
using bench::ClockedModel;
using bench::PredictionClock;

double gMinutes = 10.0;
int gFewerCores = 2;
const char *gProgram = nullptr;
constexpr const char *kChildOption = "--pinned-child-run";

struct CpuTime {
    double user = 0, system = 0;
};

double seconds(const timeval &time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
}

CpuTime cpuTimeOf(const rusage &usage) {
    return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

CpuTime ownCpuTime() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return cpuTimeOf(usage);
}

struct PinnedRun {
    double wall = 0;
    CpuTime cpu;
};

struct Fixture {
    std::filesystem::path folder;
    PredictionClock clock;
    std::optional<OfflineDiarizerModels> models;

    Fixture() {
        char pattern[] = "/tmp/diarization-e2e-XXXXXX";
        folder = ::mkdtemp(pattern);
        standins::writeRealSizeRepository(folder);
        platform::ml::MLModelConfiguration cpuOnly;
        cpuOnly.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
        const auto load = [&](std::string_view file, const platform::ml::MLModelConfiguration &configuration = {}) {
            return std::make_shared<ClockedModel>(
                platform::ml::MLModel::load(folder / std::string(file), configuration), clock);
        };
        models.emplace(load(names::segmentationFile), load(names::fbankFile, cpuOnly), load(names::embeddingFile),
                       load(names::pldaRhoFile), OfflineDiarizerModels::loadPLDAPsi(folder), 0.0);
    }
    ~Fixture() { std::filesystem::remove_all(folder); }
};

struct Measured {
    double wall = 0, outside = 0;
    std::size_t speakers = 0;
};

Measured diarizeOnce(Fixture &fixture, const std::vector<float> &audio) {
    OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig());
    manager.initialize(*fixture.models);
    fixture.clock.reset();
    const auto start = Clock::now();
    const DiarizationResult result = manager.process(audio);
    Measured measured;
    measured.wall = std::chrono::duration<double>(Clock::now() - start).count();
    measured.outside = measured.wall - fixture.clock.busySeconds();
    std::set<std::string> labels;
    for (const auto &turn : result.segments())
        labels.insert(turn.speakerId());
    measured.speakers = labels.size();
    return measured;
}

// The child's side: one diarization, its wall and CPU seconds on standard output.
int runPinnedChild() {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    Fixture fixture;
    const std::vector<float> audio = standins::renderConversationRounds(gMinutes, 8.0);
    const CpuTime before = ownCpuTime();
    const Measured measured = diarizeOnce(fixture, audio);
    const CpuTime after = ownCpuTime();
    std::printf("%.6f %.6f %.6f\n", measured.wall, after.user - before.user, after.system - before.system);
    return 0;
}

double allowedCores() {
    cpu_set_t allowed;
    return ::sched_getaffinity(0, sizeof(allowed), &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
}

// The first `count` cores of this process's affinity mask.
cpu_set_t firstCores(int count) {
    cpu_set_t allowed, chosen;
    CPU_ZERO(&chosen);
    if (::sched_getaffinity(0, sizeof(allowed), &allowed) != 0)
        throw std::runtime_error("cannot read the process's cores");
    for (int core = 0; core < CPU_SETSIZE && count > 0; ++core)
        if (CPU_ISSET(core, &allowed)) {
            CPU_SET(core, &chosen);
            --count;
        }
    return chosen;
}

// Runs this program again on fewer cores (the BLAS and the compute pool size themselves at start-up from
// the cores they may use, so a fresh process is the only faithful way).
PinnedRun runOnFewerCores(int cores) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        throw std::runtime_error("cannot create a pipe");
    const cpu_set_t chosen = firstCores(cores);
    const std::string minutes = "--minutes=" + std::to_string(gMinutes);
    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("cannot start the pinned run");
    if (child == 0) {
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        ::sched_setaffinity(0, sizeof(chosen), &chosen);
        ::execl("/proc/self/exe", gProgram, kChildOption, minutes.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    std::string output;
    char buffer[256];
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof(buffer))) > 0;)
        output.append(buffer, static_cast<std::size_t>(got));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    PinnedRun run;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(output.c_str(), "%lf %lf %lf", &run.wall, &run.cpu.user, &run.cpu.system) != 3)
        throw std::runtime_error("the pinned run failed");
    return run;
}

void BM_OfflineDiarizationRealSizeModels(benchmark::State &state) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    Fixture fixture;
    const std::vector<float> audio = standins::renderConversationRounds(gMinutes, 8.0);
    const double audioSeconds = gMinutes * 60.0;
    Measured measured;
    CpuTime before, after;
    for (auto _ : state) {
        before = ownCpuTime();
        measured = diarizeOnce(fixture, audio);
        after = ownCpuTime();
        state.SetIterationTime(measured.wall);
    }
    state.counters["audio_s"] = audioSeconds;
    state.counters["rtf"] = measured.wall / audioSeconds;
    state.counters["outside_predictions_s"] = measured.outside;
    state.counters["outside_share_of_audio"] = measured.outside / audioSeconds;
    state.counters["speakers"] = static_cast<double>(measured.speakers);
    state.counters["cores"] = allowedCores();
    state.counters["cpu_user_s"] = after.user - before.user;
    state.counters["cpu_sys_s"] = after.system - before.system;
    if (gFewerCores <= 0)
        return;
    const PinnedRun fewer = runOnFewerCores(gFewerCores);
    state.counters["few_cores"] = gFewerCores;
    state.counters["few_rtf"] = fewer.wall / audioSeconds;
    state.counters["few_cpu_user_s"] = fewer.cpu.user;
    state.counters["few_cpu_sys_s"] = fewer.cpu.system;
    state.counters["speedup_vs_few"] = fewer.wall / measured.wall;
}
BENCHMARK(BM_OfflineDiarizationRealSizeModels)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv) {
    gProgram = argv[0];
    bool child = false;
    std::vector<char *> arguments;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], kChildOption) == 0)
            child = true;
        else if (std::strncmp(argv[i], "--fewer-cores=", 14) == 0)
            gFewerCores = std::atoi(argv[i] + 14);
        else
            arguments.push_back(argv[i]);
    }
    int count = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    if (child) {
        for (int i = 1; i < count; ++i)
            if (std::strncmp(arguments[i], "--minutes=", 10) == 0)
                gMinutes = std::atof(arguments[i] + 10);
        return runPinnedChild();
    }
    return sonvale::bench::runBenchmarks(count, arguments.data(), "--minutes=", [](double value) { gMinutes = value; });
}
