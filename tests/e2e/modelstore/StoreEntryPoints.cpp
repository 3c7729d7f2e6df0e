#include "e2e/modelstore/StoreEntryPoints.hpp"

#include "Sonvale/ASR/Canary/CanaryManager.hpp"
#include "Sonvale/ASR/Paraformer/ParaformerManager.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "Sonvale/ASR/SenseVoice/SenseVoiceManager.hpp"
#include "Sonvale/Diarizer/Nemotron3/Nemotron3Models.hpp"
#include "Sonvale/Diarizer/Offline/OfflineDiarizerManager.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Shared/MLModelConfigurationUtils.hpp"
#include "Sonvale/TTS/Chatterbox/ChatterboxModels.hpp"
#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneConstants.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneVariant.hpp"
#include "Sonvale/TTS/KokoroAne/V3/KokoroAneV3Assets.hpp"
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
#include "e2e/support/KokoroV3Hub.hpp"
#include "kokoro-standins/KokoroStandInRepository.hpp"
#include "neural-diarizer-standins/Nemotron3StandIn.hpp"
#include "support/FileContents.hpp"
#include "tts-standins/ChatterboxStandIns.hpp"
#include "tts-standins/PocketTtsStandIns.hpp"
#include "vad-standins/VadStandInRepository.hpp"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sonvale::testing {

namespace fs = std::filesystem;

namespace {

void writeSileroStandIn(const fs::path &folder) {
    standins::writeSileroRepository(folder);
}
void writeFsmnStandIn(const fs::path &folder) {
    standins::writeFsmnRepository(folder);
}
// The 560 here has to agree with the row that uses this writer, which loads with
// NemotronChunkSize::ms560 from Repo::nemotronStreaming560; changing one alone would write one
// chunk size and load another.
void writeNemotron560StandIn(const fs::path &folder) {
    standins::asr::writeNemotronRepository(folder, 560);
}
void writeNemotron3StandIn(const fs::path &folder) {
    standins::writeNemotron3Repository(folder);
}

// The Japanese dictionary comes from the repository's "ANE-ja/assets", beside the language folder that the
// hub serves as the row's repository: the whole Kokoro repository is written, and the dictionary also where
// the store keeps it ("ANE-ja/g2p"), as a user places it by hand.
void writeKokoroStandIn(const fs::path &japaneseFolder) {
    // The argument is the language folder, so the repository is written one level up: for
    // "root/ANE-ja" the whole tree goes into "root", which also puts the dictionary sources in
    // "root/ANE-ja/assets". The copy loop below reads from there, so this has to run first.
    kokorostandins::writeRepository(japaneseFolder.parent_path());
    // copy_file does not create missing directories, so the target folder must exist before the
    // loop.
    fs::create_directories(japaneseFolder / KokoroAneConstants::g2pSubdir);
    // With no copy options, copy_file throws when the target already exists, so the dictionary
    // folder must not hold these names yet when the loop runs.
    for (const std::string &name : KokoroAneConstants::japaneseG2PFiles())
        fs::copy_file(japaneseFolder / "assets" / name, japaneseFolder / KokoroAneConstants::g2pSubdir / name);
}

// The "kokoroAneJa" loader calls this each time it runs, so the directory is worked out at load
// time and not when the table is built.
fs::path japaneseFolder() {
    return KokoroAneResourceDownloader::repositoryDirectory(KokoroAneVariant::japanese, std::nullopt);
}

// A killed replacement of "sys.dic" left its temporary file half written, and one of "unk.dic" the rejected
// copy aside after its new copy was in.
void leaveKilledDictionaryReplacements(const fs::path &folder) {
    const fs::path dictionary = folder / KokoroAneConstants::g2pSubdir;
    // value() throws when there is nothing to read, so the folder must already hold a complete
    // dictionary before the leftovers are planted.
    const std::string systemDictionary = readFile(dictionary / "sys.dic").value();
    // Integer division sets the cut: 101 bytes leave a temporary file of 50. The real "sys.dic" is
    // only read, so it stays whole beside its truncated copy.
    writeFile(dictionary / ".sys.dic.Ab12Cd", systemDictionary.substr(0, systemDictionary.size() / 2));
    // This leftover is empty, and "unk.dic" itself is not touched.
    writeFile(dictionary / ".unk.dic.set-aside", "");
}

// Killed writes of the tables and of the tokenizer left their temporary files, half written.
void leaveKilledSideFileWrites(const fs::path &folder) {
    // Both files must already be in the folder, because value() below throws on a file that cannot
    // be read. The originals stay complete; only the hidden half copies are added.
    for (const std::string_view name : {ModelNames::Chatterbox::tablesFile, ModelNames::Chatterbox::tokenizerFile}) {
        const fs::path file = folder / name;
        const std::string whole = readFile(file).value();
        // The prefix and suffix go on the last path component, so the leftover sits in the same
        // directory as its target: "a/b.json" gives "a/.b.json.Ab12Cd". Putting the dot before the
        // whole relative name would point into a directory ".a" instead.
        writeFile(file.parent_path() / ("." + file.filename().string() + ".Ab12Cd"), whole.substr(0, whole.size() / 2));
    }
}

// Turns the auxiliary names into entries relative to the model folder. Only the first member of
// CheckedFile is given, so the rest keep their defaults, unlike in the dictionary list below.
std::vector<CheckedFile> chatterboxSideFiles() {
    std::vector<CheckedFile> files;
    for (const auto name : ModelNames::Chatterbox::auxFiles)
        files.push_back({std::string(name)});
    return files;
}

std::vector<CheckedFile> japaneseDictionaryFiles() {
    std::vector<CheckedFile> files;
    // Paths are relative to the language folder and include the dictionary subfolder, as in
    // "g2p/ja_words.txt". The comparison makes the second member true for that one file and false
    // for the other names.
    for (const std::string &name : KokoroAneConstants::japaneseG2PFiles())
        files.push_back({std::string(KokoroAneConstants::g2pSubdir) + "/" + name, name == "ja_words.txt"});
    return files;
}

} // namespace

// The table is a function-local static: it is built once, on the first call, and the returned
// reference stays valid until the program's static objects are destroyed. The file lists are
// computed during that build, while the write and load functions run only when a caller invokes
// them.
const std::vector<StoreEntryPoint> &storeEntryPoints() {
    // The early rows are positional and so depend on the member order of StoreEntryPoint;
    // inserting a member near the front would shift their values. The later rows name their
    // members, which must still follow declaration order, and members left out keep their
    // defaults. Both Kokoro rows use the Japanese variant: "kokoroAneJa" loads only the
    // dictionary, while "kokoroAne" ensures the V3 assets and supplies its own folder and its own
    // hub.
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
             // This manager reports its state through isAvailable(), so the answer is turned into
             // an exception; otherwise the loader would return normally with no usable detector
             // and the row would look like a success.
             if (!VadManager(VadConfig::defaultConfig()).isAvailable())
                 throw std::runtime_error("the detector is not available");
         }},
        {"fsmnVad", Repo::fsmnVad, writeFsmnStandIn, [] { FsmnVadManager::load(); }},
        {"pocketTts", Repo::pocketTts, ttsstandins::writePocketTtsRepository,
         [] {
             // The manager is a temporary that lives until the end of this statement, so
             // initialize() runs on it before it is destroyed and nothing stays loaded in a
             // variable here.
             PocketTtsManager(std::string(PocketTtsConstants::defaultVoice), PocketTtsLanguage::english, std::nullopt,
                              PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu, PocketTtsComputeUnits::defaults())
                 .initialize();
         },
         false},
        {.row = "chatterbox",
         .repo = Repo::chatterbox,
         .write = ttsstandins::writeChatterboxRepository,
         .load = [] { ChatterboxModels::load(); },
         .locksItsFolder = false,
         .downloadsUnderTheLock = true,
         .leaveLeftovers = leaveKilledSideFileWrites,
         .leftoversWaitForTheLock = true,
         .checkedFiles = chatterboxSideFiles()},
        {.row = "kokoroAneJa",
         .repo = Repo::kokoroAneJa,
         .write = writeKokoroStandIn,
         .load = [] { KokoroAneResourceDownloader::ensureJapaneseG2P(japaneseFolder()); },
         .readsAWholeFolderUnlocked = true,
         .failuresNameTheFolder = false,
         .leaveLeftovers = leaveKilledDictionaryReplacements,
         .checkedFiles = japaneseDictionaryFiles(),
         .repairsUnderTheLock = true},
        {.row = "kokoroAne",
         .repo = Repo::kokoroAne,
         .write = kokorostandins::writeAneFolder,
         .load = [] { KokoroAneV3Assets::ensure(KokoroAneVariant::japanese, std::nullopt); },
         .failuresNameTheFolder = false,
         .folder = [] { return KokoroAneV3Assets::cacheDirectory(KokoroAneVariant::japanese, std::nullopt); },
         .serve = [] { return std::make_shared<KokoroV3Hub>(); },
         .checkedFiles = {{"fast/native-source.json"}},
         .repairsUnderTheLock = true}};
    return entryPoints;
}

// Only the exact text "synthesis" selects the "Models" folder under the speech synthesis cache;
// every other value, an empty one included, selects the default models directory.
fs::path pageRowRoot(const ModelStorePageRow &row) {
    return row.root == "synthesis" ? TtsCacheDirectory::ensure() / "Models"
                                   : MLModelConfigurationUtils::defaultModelsDirectory();
}

} // namespace sonvale::testing
