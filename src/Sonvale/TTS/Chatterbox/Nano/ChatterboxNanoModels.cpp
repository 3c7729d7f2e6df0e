/*
 * Brings the model files and side files onto disk, loads the four models for the chosen capacity,
 * then reads and cross-checks the tokenizer, tables and voice. Cheap checks come first: the tables
 * file's header is examined before the voice and tokenizer checks, and the big embedding values
 * are read last. The side files are filled into the model set together once they agree, so the
 * reading step can be repeated after a refetch without leaving a mixed set behind.
 */
#include "Sonvale/TTS/Chatterbox/Nano/ChatterboxNanoModels.hpp"

#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/DownloadConfig.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/TTS/Chatterbox/Assets/ChatterboxRepoAssets.hpp"
#include "Sonvale/TTS/Chatterbox/Assets/SafetensorsFile.hpp"
#include "Sonvale/TTS/Chatterbox/ChatterboxError.hpp"
#include "Sonvale/TTS/Chatterbox/Nano/ChatterboxNanoConstants.hpp"
#include "Sonvale/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"
#include "Sonvale/TTS/Shared/TtsCacheDirectory.hpp"

#include <map>
#include <utility>

namespace sonvale {
namespace {

namespace Names = ModelNames::ChatterboxNano;
namespace fs = std::filesystem;

// Exact column count that checkVoice demands of the voice's prompt features.
constexpr std::int64_t kPromptFeatureWidth = 80;
// Exact number of values that checkVoice demands of the speaker embedding.
constexpr std::size_t kVoiceEmbeddingSize = 192;
// The voice prompt's features must fit the smaller mel bucket, whichever capacity is loaded.
constexpr std::int64_t kMaxPromptFrames = ChatterboxNanoConstants::melFrameBucket;

const AppLogger &chatterboxNanoModelsLogger() {
    static const AppLogger instance("ChatterboxNanoModels");
    return instance;
}

// Rows (all but the last dimension) and columns of a tensor as its header describes it; a shape whose
// rows overflow reads as no rows.
std::pair<std::int64_t, std::int64_t>
describedRowsAndColumns(const std::map<std::string, SafetensorsFile::Entry> &entries, const std::string &name) {
    const auto found = entries.find(name);
    if (found == entries.end())
        throw ChatterboxError::malformedAsset("missing tensor '" + name + "'");
    const auto &shape = found->second.shape;
    // A tensor without dimensions holds one value, so it counts as one row of one column.
    if (shape.empty())
        return {1, 1};
    std::int64_t rows = 1;
    // The last dimension is left out of the product: a shape of 2, 3, 4 gives 6 rows of 4 columns,
    // and a shape of 768 alone gives 1 row of 768. The zero rows returned on overflow then fail
    // the minimum row counts in checkTablesHeader.
    for (std::size_t k = 0; k + 1 < shape.size(); ++k)
        if (__builtin_mul_overflow(rows, shape[k], &rows))
            return {0, shape.back()};
    return {rows, shape.back()};
}

// The text table's rows, checked from the tables file's header alone, before its values are read.
std::int64_t checkTablesHeader(const fs::path &file) {
    using namespace ChatterboxNanoConstants;
    const auto entries = SafetensorsFile::readHeader(file);
    const auto [textRows, textCols] = describedRowsAndColumns(entries, "text_emb");
    const auto [speechRows, speechCols] = describedRowsAndColumns(entries, "speech_emb");
    // Widths must match exactly because rows are copied straight into the model input, while row
    // counts are minimums. The speech table needs 6563 rows so that the start token 6561 and the
    // stop token 6562 have one too.
    if (textCols != hiddenSize || speechCols != hiddenSize || textRows < textVocabSize || speechRows < outputVocabSize)
        throw ChatterboxError::malformedAsset("tables dimensions mismatch");
    return textRows;
}

// Ties the voice to the model's fixed sizes. Prompt features need two frames per prompt token,
// since the synthesizer derives the prompt's frame count from its token count: 150 tokens require
// 300 rows. With at most 1000 frames, a prompt can therefore have no more than 500 tokens.
void checkVoice(const ChatterboxTables::Voice &voice) {
    const auto promptTokenCount = static_cast<std::int64_t>(voice.promptTokens.size());
    if (voice.condEmb.cols != ChatterboxNanoConstants::hiddenSize || voice.promptFeat.cols != kPromptFeatureWidth ||
        voice.promptFeat.rows > kMaxPromptFrames || voice.promptFeat.rows != 2 * promptTokenCount ||
        voice.embedding.size() != kVoiceEmbeddingSize)
        throw ChatterboxError::malformedAsset("voice dimensions mismatch");
}

// Reads the tokenizer, tables and voice and checks them against each other and the model.
void loadAux(ChatterboxNanoModels &models, const platform::CancellationToken &cancellation) {
    // Checked at the start of each attempt, so a cancelled load does not begin reading the files
    // again after a refetch.
    cancellation.throwIfCancelled();
    const fs::path &repoDir = models.repoDir;
    auto tokenizer = std::make_shared<const ChatterboxNanoTokenizer>(
        repoDir / Names::vocabFile, repoDir / Names::mergesFile, repoDir / Names::addedTokensFile);
    // The large tables are read last, once everything else has passed.
    const std::int64_t textRows = checkTablesHeader(repoDir / Names::tablesFile);
    auto voice = ChatterboxTables::loadVoice(repoDir / Names::defaultVoiceFile);
    checkVoice(voice);
    // Token ids index the text table in the synthesizer, so the tokenizer is checked against the
    // row count found in the header.
    tokenizer->validate(textRows);
    auto tables = ChatterboxTables::loadNano(repoDir / Names::tablesFile);
    // The loaded values are checked again because the earlier test saw just the header. The text
    // rows must equal the count the tokenizer was validated with, not merely reach the minimum.
    if (tables.textEmb.rows != textRows || tables.textEmb.cols != ChatterboxNanoConstants::hiddenSize ||
        tables.speechEmb.rows < ChatterboxNanoConstants::outputVocabSize ||
        tables.speechEmb.cols != ChatterboxNanoConstants::hiddenSize)
        throw ChatterboxError::malformedAsset("tables dimensions mismatch");
    // Assigned after the last check, so a throw above leaves the model set's side files as they
    // were.
    models.tokenizer = std::move(tokenizer);
    models.tables = std::move(tables);
    models.voice = std::move(voice);
}

} // namespace

ChatterboxNanoModels ChatterboxNanoModels::load(const std::optional<fs::path> &directory,
                                                ChatterboxNanoOutputCapacity capacity,
                                                const DownloadProgressHandler &progressHandler,
                                                const platform::CancellationToken &cancellation) {
    const Repo repo = Repo::chatterboxNano;
    const fs::path root = directory ? *directory : TtsCacheDirectory::ensureModels();
    ChatterboxNanoModels models;
    models.capacity = capacity;
    // Must be set before the side files are read, because loadAux builds its paths from it.
    models.repoDir = ModelHub::repositoryFolder(repo, root);

    const ChatterboxRepoAssets assets(repo, models.repoDir, Names::auxFiles, "chatterbox-nano",
                                      chatterboxNanoModelsLogger());
    // Leftovers of interrupted writes are handled before looking at which files are present.
    assets.removeInterruptedWrites(cancellation);

    if (!assets.allPresent(Names::requiredModels(capacity))) {
        chatterboxNanoModelsLogger().info("Downloading Chatterbox Nano CoreML assets from HuggingFace\u2026");
        // The standard capacity asks for no variant.
        const std::optional<std::string> variant =
            capacity == ChatterboxNanoOutputCapacity::extended ? std::optional<std::string>("extended") : std::nullopt;
        ModelHub::download(repo, root, variant, {}, DownloadConfig::defaultConfig(), progressHandler, nullptr,
                           cancellation);
        // Fills in side files that the repository download did not bring.
        assets.ensureAux(cancellation);
    } else {
        chatterboxNanoModelsLogger().info("Chatterbox Nano assets found in cache at " + models.repoDir.string());
    }

    models.prefill = assets.loadModel(Names::prefillFile);
    models.decode = assets.loadModel(Names::decodeFile);
    // Prefill and decode are shared by both capacities; the flow and vocoder files depend on it
    // and have to match the buckets the synthesizer later uses.
    models.flow = assets.loadModel(flowModelName(capacity));
    models.vocoder = assets.loadModel(vocoderModelName(capacity));

    // The callback may run twice, so loadAux has to be repeatable. The four models are loaded
    // before it and lie outside this retry.
    assets.loadAuxRefetchingOnce([&] { loadAux(models, cancellation); }, cancellation);
    return models;
}

} // namespace sonvale
