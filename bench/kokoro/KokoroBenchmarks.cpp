// Kokoro synthesis of about 60 s of English speech with the real-size random-weight copies (about 80 M
// parameters), fetched from a loopback hub into an empty cache and loaded by the model runtime, on the
// staged chain and on the v3 back-end, all cores. The text is read by the English front end (its custom
// lexicon knows every word) and cut into chunks of at most 510 phonemes. Reported, from the same run:
// the real-time factor, the wall time outside model predictions (front end, chunking, array copies, the
// native harmonic source, joining) as a share of the wall time and of the audio's duration, and the
// FLOP rate of the models against the OpenBLAS sgemm peak, all together ("of_peak") and per model.
//
//     bench_kokoro [--sentences=N]    (N sentences of eight words, default 16: about 60 s)

#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/TTS/G2P/G2PModel.hpp"
#include "Sonvale/TTS/G2P/MultilingualG2PModel.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneManager.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneComputeUnits.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneModelStore.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneSynthesisResult.hpp"
#include "e2e/support/KokoroV3Hub.hpp"
#include "e2e/support/StandInHub.hpp"
#include "kokoro-standins/KokoroRealSizeStandIns.hpp"
#include "kokoro-standins/KokoroStageStandIns.hpp"
#include "kokoro-standins/KokoroStandInRepository.hpp"
#include "kokoro-standins/KokoroV3Repository.hpp"
#include "kokoro-standins/KokoroV3StandIns.hpp"
#include "support/BenchmarkMain.hpp"
#include "support/ClockedModelSet.hpp"
#include "support/SgemmPeak.hpp"
#include "support/TemporaryDirectory.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace {

using namespace sonvale;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Flops = std::map<std::string, kokorostandins::RealSizeFlops>;

int gSentences = 16;

// Words of the text and their phonemes, all from the stand-ins' sound table.
const std::map<std::string, std::string> &lexicon() {
    static const std::map<std::string, std::string> words{
        {"alpha", "ˈælfə"},   {"echo", "ˈɛkO"},   {"tango", "ˈtæŋɡO"}, {"delta", "dˈɛltə"},
        {"sierra", "siˈɛɹə"}, {"oscar", "ˈɒskɚ"}, {"lima", "ˈlimə"},   {"november", "nOvˈɛmbɚ"},
    };
    return words;
}

std::string benchText() {
    std::string text;
    int word = 0;
    for (int sentence = 0; sentence < gSentences; ++sentence) {
        for (int k = 0; k < 8; ++k, ++word) {
            auto entry = lexicon().begin();
            std::advance(entry, (word * 5) % static_cast<int>(lexicon().size()));
            std::string spoken = entry->first;
            if (k == 0)
                spoken[0] = static_cast<char>(spoken[0] - 'a' + 'A');
            text += spoken + (k == 7 ? ". " : k == 3 ? ", " : " ");
        }
    }
    text.pop_back();
    return text;
}

void resetSharedConverters() {
    G2PModel::shared().resetForTesting();
    MultilingualG2PModel::shared().resetForTesting();
}

// One chunk of a joined result: its ids (boundaries included) and frames.
struct Chunk {
    std::int64_t tokens = 0, frames = 0;
};
std::vector<Chunk> chunksOf(const KokoroAneSynthesisResult &result) {
    std::vector<Chunk> chunks;
    bool open = false;
    for (std::size_t k = 0; k < result.inputIds.size(); ++k) {
        if (!open)
            chunks.emplace_back();
        chunks.back().tokens += 1;
        chunks.back().frames += result.predictedDurations[k];
        // A chunk opens and closes with the boundary id.
        if (result.inputIds[k] == 0)
            open = !open;
    }
    return chunks;
}

// Smallest bucket that holds `size`, or 0.
int bucketFor(const std::vector<int> &buckets, std::int64_t size) {
    for (const int bucket : buckets)
        if (size <= bucket)
            return bucket;
    return 0;
}

// FLOPs of the predictions that made `result`, by the model's bundle stem.
std::map<std::string, double> staged(const Flops &flops, const KokoroAneSynthesisResult &result) {
    std::map<std::string, double> spent;
    for (const Chunk &chunk : chunksOf(result))
        for (const auto &[stem, stage] : flops)
            spent[stem] += stage.at(chunk.tokens, chunk.frames);
    return spent;
}

std::map<std::string, double> v3(const Flops &flops, const KokoroAneSynthesisResult &result) {
    static const std::map<std::string, std::string> stems{
        {"Albert", "KokoroAlbert"},       {"PostAlbert", "KokoroPostAlbert"},
        {"Alignment", "KokoroAlignment"}, {"Prosody", "KokoroProsody_v2"},
        {"Noise", "KokoroNoise_v2"},      {"Vocoder", "KokoroVocoder"},
        {"Tail", "KokoroTail_v2"},        {"SourceGenerator", "KokoroSourceGenerator"}};
    const auto stemOf = [&](const std::string &key) {
        const auto found = stems.find(key);
        if (found != stems.end())
            return found->second;
        return key.starts_with("Albert_") ? "KokoroAlbert_" + key.substr(7) : "KokoroDecoderPre_" + key.substr(8);
    };
    std::map<std::string, double> spent;
    const auto add = [&](const std::string &key, const Chunk &chunk) {
        spent[stemOf(key)] += flops.at(key).at(chunk.tokens, chunk.frames);
    };
    for (const Chunk &chunk : chunksOf(result)) {
        const int albert = bucketFor(kokorostandins::kV3AlbertBuckets, chunk.tokens);
        add(albert == 0 ? "Albert" : "Albert_" + std::to_string(albert), chunk);
        for (const char *key : {"PostAlbert", "Alignment", "Prosody"})
            add(key, chunk);
        const int decoder = bucketFor(kokorostandins::kV3DecoderBuckets, chunk.frames);
        if (decoder == 0) {
            for (const char *key : {"Noise", "Vocoder", "Tail"})
                add(key, chunk);
        } else {
            add("Decoder_" + std::to_string(decoder), chunk);
            add("SourceGenerator", chunk);
        }
    }
    return spent;
}

using Accounting = std::function<std::map<std::string, double>(const KokoroAneSynthesisResult &)>;

// Synthesizes the text once to warm up (the fetch, the loads, the front end), then times it.
void runAndReport(benchmark::State &state, KokoroAneManager &manager, bench::ClockedModelSet &models,
                  const Accounting &accounting) {
    const std::string text = benchText();
    manager.synthesizeDetailed(text);
    bench::sgemmPeakFlops();
    double wall = 0, outside = 0, audioSeconds = 0;
    KokoroAneSynthesisResult result;
    for (auto _ : state) {
        models.resetClocks();
        const auto start = Clock::now();
        result = manager.synthesizeDetailed(text);
        wall = std::chrono::duration<double>(Clock::now() - start).count();
        outside = wall - models.all.busySeconds();
        audioSeconds = result.durationSeconds();
        state.SetIterationTime(wall);
    }
    // The best sgemm rate of the run: the peak is measured again now, when the machine may be quieter.
    const double peak = bench::sgemmPeakFlops();
    const auto spent = accounting(result);
    double total = 0;
    for (const auto &[stem, flops] : spent)
        total += flops;
    state.counters["chunks"] = static_cast<double>(chunksOf(result).size());
    state.counters["audio_s"] = audioSeconds;
    state.counters["rtf"] = wall / audioSeconds;
    state.counters["outside_s"] = outside;
    state.counters["outside_share_of_wall"] = outside / wall;
    state.counters["outside_share_of_audio"] = outside / audioSeconds;
    state.counters["gflops"] = total / 1e9;
    state.counters["of_peak"] = total / models.all.busySeconds() / peak;
    state.counters["sgemm_peak_gflops"] = peak / 1e9;
    for (const auto &[bundle, entry] : models.models) {
        const std::string stem = bundle.substr(0, bundle.find('.'));
        const double busy = entry.clock.busySeconds();
        const auto found = spent.find(stem);
        if (busy <= 0)
            continue;
        state.counters[stem + "_s"] = busy;
        if (found != spent.end() && found->second > 0)
            state.counters[stem + "_of_peak"] = found->second / busy / peak;
    }
}

std::shared_ptr<KokoroAneModelStore> clockedStore(bench::ClockedModelSet &models, std::optional<fs::path> directory,
                                                  KokoroAneVersion version) {
    return std::make_shared<KokoroAneModelStore>(
        std::move(directory), KokoroAneComputeUnits::defaultUnits(), KokoroAneVariant::english,
        [&models](const fs::path &bundle, const platform::ml::MLModelConfiguration &configuration) {
            return models.load(bundle, configuration);
        },
        version);
}

void BM_KokoroStaged(benchmark::State &state) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    resetSharedConverters();
    Flops flops;
    const testing::StandInHub hub(
        Repo::kokoroAne,
        [&flops](const fs::path &folder) {
            kokorostandins::writeRepository(folder);
            for (const std::string &stem : kokorostandins::stageStems())
                fs::remove_all(folder / "ANE" / (stem + ".mlmodelc"));
            flops = kokorostandins::writeRealSizeStages(folder / "ANE", [](const std::string &) { return false; });
        },
        testing::StandInHub::Home::temporary);
    bench::ClockedModelSet models;
    KokoroAneManager manager(KokoroAneVariant::english, std::nullopt, std::nullopt, std::nullopt,
                             clockedStore(models, std::nullopt, KokoroAneVersion::legacy));
    manager.setEnglishCustomLexicon(lexicon());
    manager.initialize();
    runAndReport(state, manager, models, [&](const KokoroAneSynthesisResult &result) { return staged(flops, result); });
    resetSharedConverters();
}
BENCHMARK(BM_KokoroStaged)->Iterations(2)->UseManualTime()->Unit(benchmark::kSecond);

void BM_KokoroV3(benchmark::State &state) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    resetSharedConverters();
    const testing::TemporaryDirectory scratch, home, modelsFolder;
    Flops flops;
    const auto repository = kokorostandins::buildV3Repository(
        scratch.path() / "models", Repo(Repo::kokoroAne).remotePath(),
        [&flops](const fs::path &root) { flops = kokorostandins::writeRealSizeV3(root); }, true);
    fs::remove_all(scratch.path() / "models");
    testing::KokoroV3Hub hub(repository);
    const char *previousHome = std::getenv("HOME");
    const std::string keptHome = previousHome ? previousHome : "";
    ::setenv("HOME", home.path().c_str(), 1);
    {
        bench::ClockedModelSet models;
        KokoroAneManager manager(KokoroAneVariant::english, std::nullopt, modelsFolder.path(), std::nullopt,
                                 clockedStore(models, modelsFolder.path(), KokoroAneVersion::v3));
        manager.setEnglishCustomLexicon(lexicon());
        runAndReport(state, manager, models, [&](const KokoroAneSynthesisResult &result) { return v3(flops, result); });
    }
    ::setenv("HOME", keptHome.c_str(), 1);
    resetSharedConverters();
}
BENCHMARK(BM_KokoroV3)->Iterations(2)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv) {
    return sonvale::bench::runBenchmarks(argc, argv,
                                         "--sentences=", [](double value) { gSentences = static_cast<int>(value); });
}
