// The whole offline diarization of ten minutes of two tone voices with models of the production sizes
// (random weights whose decisions follow the stand-ins, so the run handles realistic numbers of
// speakers and embeddings). Reported: the real-time factor and the time during which no model
// prediction was running (the diarizer's own work: audio handling, the window stream, clustering and
// reconstruction), in seconds and as a share of the audio's duration. Every diarization runs in a fresh
// child process: one on all of this process's cores, then one pinned to the first `--fewer-cores` of
// them (default 2, 0 skips it), alternating for `--rounds` rounds (default 3), so a change of the
// machine's load falls on both sides alike. Reported over the rounds (minimum and median): the speed-up
// from the extra cores, and the CPU seconds (user and system) on all cores over those on fewer.
//
//     bench_diarization_e2e [--minutes=N] [--fewer-cores=N] [--rounds=N]    (defaults 10, 2 and 3)

#include "Sonvale/Diarizer/Offline/OfflineDiarizerManager.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "diarizer-standins/StandInRepository.hpp"
#include "diarizer-standins/ToneVoices.hpp"
#include "platform/ml/MLModel.hpp"
#include "support/AlternatingRounds.hpp"
#include "support/BenchmarkMain.hpp"
#include "support/ClockedModel.hpp"

#include <benchmark/benchmark.h>

#include <sched.h>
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
int gRounds = 3;
const char *gProgram = nullptr;
constexpr const char *kChildOption = "--pinned-child-run";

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

// The child's side: one diarization; its wall seconds, seconds outside predictions, speakers and CPU
// seconds on standard output.
int runPinnedChild() {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    Fixture fixture;
    const std::vector<float> audio = standins::renderConversationRounds(gMinutes, 8.0);
    Measured measured;
    const bench::Timing timing = bench::timeOf([&] { measured = diarizeOnce(fixture, audio); });
    std::printf("%.6f %.6f %zu %.6f\n", measured.wall, measured.outside, measured.speakers, timing.cpu);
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

struct ChildRun {
    Measured measured;
    double cpu = 0;
};

// Runs this program again on `cores` (the BLAS and the compute pool size themselves at start-up from
// the cores they may use, so a fresh process is the only faithful way).
ChildRun runOnCores(const cpu_set_t &cores) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        throw std::runtime_error("cannot create a pipe");
    const std::string minutes = "--minutes=" + std::to_string(gMinutes);
    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("cannot start the pinned run");
    if (child == 0) {
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        ::sched_setaffinity(0, sizeof(cores), &cores);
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
    ChildRun run;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(output.c_str(), "%lf %lf %zu %lf", &run.measured.wall, &run.measured.outside,
                    &run.measured.speakers, &run.cpu) != 4)
        throw std::runtime_error("the pinned run failed");
    return run;
}

void BM_OfflineDiarizationRealSizeModels(benchmark::State &state) {
    const double audioSeconds = gMinutes * 60.0;
    const int cores = static_cast<int>(allowedCores());
    std::vector<ChildRun> allCoreRuns;
    const auto onAllCores = [&] {
        allCoreRuns.push_back(runOnCores(firstCores(cores)));
        return bench::Timing{allCoreRuns.back().measured.wall, allCoreRuns.back().cpu};
    };
    bench::AlternatingRounds rounds;
    for (auto _ : state) {
        if (gFewerCores > 0)
            rounds = bench::AlternatingRounds::run(std::max(gRounds, 1), onAllCores, [&] {
                const ChildRun fewer = runOnCores(firstCores(gFewerCores));
                return bench::Timing{fewer.measured.wall, fewer.cpu};
            });
        else
            onAllCores();
        state.SetIterationTime(allCoreRuns.back().measured.wall);
    }
    std::vector<double> walls, outside;
    for (const ChildRun &run : allCoreRuns) {
        walls.push_back(run.measured.wall);
        outside.push_back(run.measured.outside);
    }
    const double wall = bench::Spread::of(walls).median, outsideSeconds = bench::Spread::of(outside).median;
    state.counters["audio_s"] = audioSeconds;
    state.counters["rtf"] = wall / audioSeconds;
    state.counters["outside_predictions_s"] = outsideSeconds;
    state.counters["outside_share_of_audio"] = outsideSeconds / audioSeconds;
    state.counters["speakers"] = static_cast<double>(allCoreRuns.back().measured.speakers);
    state.counters["cores"] = cores;
    if (gFewerCores <= 0)
        return;
    state.counters["cpu_s"] = rounds.oursCpu().median;
    state.counters["few_cpu_s"] = rounds.anchorCpu().median;
    state.counters["few_cores"] = gFewerCores;
    state.counters["few_rtf"] = rounds.anchorWall().median / audioSeconds;
    bench::AlternatingRounds::report(state, "speedup_vs_few", rounds.speedRatio());
    bench::AlternatingRounds::report(state, "cpu_vs_few", rounds.cpuRatio());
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
        else if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            gRounds = std::atoi(argv[i] + 9);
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
