#include "e2e/modelstore/StoreEntryPoints.hpp"

#include "Sonvale/ASR/Canary/CanaryManager.hpp"
#include "Sonvale/ASR/Paraformer/ParaformerManager.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "Sonvale/ASR/SenseVoice/SenseVoiceManager.hpp"
#include "Sonvale/Diarizer/Nemotron3/Nemotron3Models.hpp"
#include "Sonvale/Diarizer/Offline/OfflineDiarizerManager.hpp"
#include "Sonvale/Shared/MLModelConfigurationUtils.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTtsManager.hpp"
#include "Sonvale/TTS/Shared/TtsCacheDirectory.hpp"
#include "Sonvale/VAD/FsmnVadManager.hpp"
#include "Sonvale/VAD/VadManager.hpp"
#include "asr-standins/CanaryStandInModels.hpp"
#include "asr-standins/NemotronStandInModels.hpp"
#include "asr-standins/ParaformerStandInModels.hpp"
#include "asr-standins/SenseVoiceStandInModels.hpp"
#include "diarizer-standins/StandInRepository.hpp"
#include "e2e/parakeet/ParakeetStandInScripts.hpp"
#include "neural-diarizer-standins/Nemotron3StandIn.hpp"
#include "tts-standins/PocketTtsStandIns.hpp"
#include "vad-standins/VadStandInRepository.hpp"

#include <optional>
#include <stdexcept>
#include <string>

namespace sonvale::testing {

namespace fs = std::filesystem;

namespace {

void writeSileroStandIn(const fs::path &folder) {
    standins::writeSileroRepository(folder);
}
void writeFsmnStandIn(const fs::path &folder) {
    standins::writeFsmnRepository(folder);
}
void writeNemotron560StandIn(const fs::path &folder) {
    standins::asr::writeNemotronRepository(folder, 560);
}
void writeNemotron3StandIn(const fs::path &folder) {
    standins::writeNemotron3Repository(folder);
}

} // namespace

const std::vector<StoreEntryPoint> &storeEntryPoints() {
    static const std::vector<StoreEntryPoint> entryPoints{
        {"parakeetV3", Repo::parakeetV3, writeV3Repository, [] { AsrModels::downloadAndLoad(); }},
        {"senseVoiceSmall", Repo::senseVoiceSmall,
         [](const fs::path &folder) { standins::asr::writeSenseVoiceRepository(folder); },
         [] { SenseVoiceManager::load(SenseVoiceEncoderPrecision::int8); }},
        {"paraformerLargeZh", Repo::paraformerLargeZh,
         [](const fs::path &folder) { standins::asr::writeParaformerRepository(folder); },
         [] { ParaformerManager::load(ParaformerPrecision::fp16); }},
        {"canary1bV2", Repo::canary1bV2, [](const fs::path &folder) { standins::asr::writeCanaryRepository(folder); },
         [] { CanaryManager::load(CanaryPrecision::fp16); }},
        {"nemotronStreaming560", Repo::nemotronStreaming560, writeNemotron560StandIn,
         [] { StreamingNemotronAsrManager::create(std::nullopt, NemotronChunkSize::ms560)->loadModels(); }},
        {"diarizer", Repo::diarizer, standins::writeStandInRepository,
         [] { OfflineDiarizerManager(OfflineDiarizerConfig::defaultConfig()).prepareModels(); }},
        {"nemotron3Diarization", Repo::nemotron3Diarization, writeNemotron3StandIn,
         [] { Nemotron3Models::loadFromHuggingFace(Nemotron3Config::fast()); }},
        {"vad", Repo::vad, writeSileroStandIn,
         [] {
             if (!VadManager(VadConfig::defaultConfig()).isAvailable())
                 throw std::runtime_error("the detector is not available");
         }},
        {"fsmnVad", Repo::fsmnVad, writeFsmnStandIn, [] { FsmnVadManager::load(); }},
        {"pocketTts", Repo::pocketTts, ttsstandins::writePocketTtsRepository,
         [] {
             PocketTtsManager(std::string(PocketTtsConstants::defaultVoice), PocketTtsLanguage::english, std::nullopt,
                              PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu, PocketTtsComputeUnits::defaults())
                 .initialize();
         },
         false}};
    return entryPoints;
}

fs::path pageRowRoot(const ModelStorePageRow &row) {
    return row.root == "synthesis" ? TtsCacheDirectory::ensure() / "Models"
                                   : MLModelConfigurationUtils::defaultModelsDirectory();
}

} // namespace sonvale::testing
