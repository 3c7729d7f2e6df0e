/*
 * Turns named safetensors tensors into embedding and voice tables, and checks their sizes against
 * the model. Each load function opens a file, copies its tensors out and lets the file go, so the
 * results own their data; a missing tensor or wrong dtype throws at that point. Dimensions are
 * left to validate, which has to run on the loaded multilingual tables and voice before code
 * relies on their sizes.
 */
#include "Sonvale/TTS/Chatterbox/Assets/ChatterboxTables.hpp"

#include "Sonvale/TTS/Chatterbox/Assets/SafetensorsFile.hpp"
#include "Sonvale/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "Sonvale/TTS/Chatterbox/ChatterboxError.hpp"

namespace sonvale {
namespace {

constexpr std::int64_t kPromptFeatureWidth = 80;
constexpr std::size_t kVoiceEmbeddingSize = 192;

// A row is one embedding, so its width must match exactly, while extra rows do no harm to the
// check.
bool fits(const ChatterboxTables::Table &table, std::int64_t minimumRows) {
    return table.cols == ChatterboxConstants::hiddenSize && table.rows >= minimumRows;
}

} // namespace

ChatterboxTables ChatterboxTables::load(const std::filesystem::path &tablesURL) {
    const SafetensorsFile file(tablesURL);
    ChatterboxTables tables;
    tables.textEmb = file.table("text_emb");
    tables.speechEmb = file.table("speech_emb");
    tables.textPos = file.table("text_pos_emb");
    tables.speechPos = file.table("speech_pos_emb");
    return tables;
}

ChatterboxTables::Voice ChatterboxTables::loadVoice(const std::filesystem::path &voiceURL) {
    const SafetensorsFile file(voiceURL);
    Voice voice;
    voice.condEmb = file.table("t3_cond_emb");
    voice.promptFeat = file.table("prompt_feat");
    voice.promptTokens = file.int32Values("prompt_token");
    // Only the flat values are kept, so a stored shape of [192] or [1, 192] passes validate alike.
    voice.embedding = file.table("embedding").values;
    return voice;
}

ChatterboxTables::Nano ChatterboxTables::loadNano(const std::filesystem::path &tablesURL) {
    const SafetensorsFile file(tablesURL);
    Nano tables;
    tables.textEmb = file.table("text_emb");
    tables.speechEmb = file.table("speech_emb");
    return tables;
}

void ChatterboxTables::validate(const ChatterboxTables &tables, const Voice &voice) {
    using namespace ChatterboxConstants;
    if (!fits(tables.textEmb, textVocabSize) || !fits(tables.speechEmb, outputVocabSize) ||
        !fits(tables.textPos, prefillLength) || !fits(tables.speechPos, maxContext))
        throw ChatterboxError::malformedAsset("tables dimensions mismatch");
    // Two frames per token under a cap of 1000 frames limits the reference clip to 500 tokens: 500
    // need exactly 1000 rows, and 501 would need 1002.
    const auto promptTokenCount = static_cast<std::int64_t>(voice.promptTokens.size());
    if (voice.condEmb.cols != hiddenSize || voice.promptFeat.cols != kPromptFeatureWidth ||
        voice.promptFeat.rows > melFrameBucket || voice.promptFeat.rows != 2 * promptTokenCount ||
        voice.embedding.size() != kVoiceEmbeddingSize)
        throw ChatterboxError::malformedAsset("voice dimensions mismatch");
}

} // namespace sonvale
