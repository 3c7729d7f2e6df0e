#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace sonvale {

// The embedding tables the Chatterbox prefill and decode inputs are built from, with the voice
// conditioning and the Chatterbox Nano tables, read from safetensors files.
struct ChatterboxTables {
    // A float tensor as rows of its last dimension: element (r, c) is values[r * cols + c].
    struct Table {
        std::int64_t rows = 0;
        std::int64_t cols = 0;
        std::vector<float> values;
    };

    // One voice's conditioning: its conditioning rows, the speech tokens of its reference clip with two
    // mel frames of 80 features per token, and its 192-value embedding.
    struct Voice {
        Table condEmb;
        std::vector<std::int32_t> promptTokens;
        Table promptFeat;
        std::vector<float> embedding;
    };

    // The two tables of Chatterbox Nano ("text_emb", "speech_emb"), checked by its own model set.
    struct Nano {
        Table textEmb;
        Table speechEmb;
    };

    Table textEmb;   // "text_emb": one row per text token
    Table speechEmb; // "speech_emb": one row per speech token
    Table textPos;   // "text_pos_emb": one row per text position
    Table speechPos; // "speech_pos_emb": one row per speech position

    // Reads the four tables; their dimensions are checked by validate.
    static ChatterboxTables load(const std::filesystem::path &tablesURL);
    static Voice loadVoice(const std::filesystem::path &voiceURL);
    static Nano loadNano(const std::filesystem::path &tablesURL);
    // Throws ChatterboxError::malformedAsset "tables dimensions mismatch" or, for fitting tables,
    // "voice dimensions mismatch" when either does not fit the model. Larger tables are accepted.
    static void validate(const ChatterboxTables &tables, const Voice &voice);
};

} // namespace sonvale
