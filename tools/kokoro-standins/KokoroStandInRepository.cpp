/*
 * Writes a folder tree laid out like a speech model repository, with tiny models and computed
 * tables in place of real content. A language folder combines the stage models, a vocabulary drawn
 * from the same sound table, and two voice tables. Voice tables come from one formula over seed,
 * row and column, so a reader can work out any expected value from the seed alone.
 * writeRepository() puts the language folders, loose voices, lexicons and grapheme-to-phoneme
 * models under one root.
 */
#include "kokoro-standins/KokoroStandInRepository.hpp"

#include "g2p-standins/G2PStandInModels.hpp"
#include "kokoro-standins/KokoroMandarinStandIns.hpp"
#include "kokoro-standins/KokoroStageStandIns.hpp"
#include "platform/ml/writer/ModelWriter.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstring>
#include <fstream>
#include <vector>

namespace sonvale::kokorostandins {

namespace {

namespace fs = std::filesystem;
using namespace platform::ml::writer;

// The table has 510 * 256 floats of 4 bytes, which is the 522,240 bytes that voicePack() has as
// its default size.
constexpr int kRows = 510;
constexpr int kColumns = 256;

// Creates the parent folders first, because opening a stream does not, and replaces a file that
// exists. The temporary stream is flushed and closed at the end of the statement.
void writeFile(const fs::path &file, const std::string &bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Seed, row and column land in separate decimal places: seed 1, row 2, column 3 gives about
// 1.002003. Binary and JSON packs both use this, so equal seeds mean equal tables.
float voiceValue(int seed, int row, int column) {
    return static_cast<float>(seed) + static_cast<float>(row) * 0.001F + static_cast<float>(column) * 1e-6F;
}

// The lexicon caches map each word to its phoneme pieces.
std::string pieceLexicon(const std::string &word, const std::vector<std::string> &pieces) {
    // For "hola" this gives {"caseSensitive":{},"lower":{"hola":["ˈo","la"]}}. The empty object is
    // spelled out because empty braces would become null.
    return nlohmann::json{{"lower", {{word, pieces}}}, {"caseSensitive", nlohmann::json::object()}}.dump();
}

// The second voice takes seed + 1, so callers step their seeds by two (1, 3, 5) to keep all voices
// distinct. An empty prefix puts the voices beside the models.
void writeLanguageFolder(const fs::path &folder, const std::string &voicesPrefix, const std::string &defaultVoice,
                         const std::string &secondVoice, int seed) {
    writeStageStandIns(folder);
    writeFile(folder / "vocab.json", vocabularyJSON());
    writeFile(folder / (voicesPrefix + defaultVoice + ".bin"), voicePack(seed));
    writeFile(folder / (voicesPrefix + secondVoice + ".bin"), voicePack(seed + 1));
}

} // namespace

void writeBundle(const fs::path &bundle, bool flexible) {
    ModelWriter model;
    if (flexible)
        model.rangeInput("x", DType::fp32, {1, 8}, {{1, 1}, {1, -1}});
    else
        model.input("x", DType::fp32, {1, 8});
    model.op("mul", {{"x", ref("x")}, {"y", f32(2.0F)}}, {{"y", DType::fp32, {1, flexible ? -1 : 8}}})
        .output("y")
        .write(bundle);
}

std::string vocabularyJSON() {
    nlohmann::json vocab = nlohmann::json::object();
    const auto &sounds = phonemeSounds();
    // Id 0 is skipped because the boundary has no phoneme to serve as a key.
    for (std::size_t id = 1; id < sounds.size(); ++id)
        vocab[sounds[id].phoneme] = static_cast<int>(id);
    return vocab.dump();
}

std::string voicePack(int seed, std::size_t bytes) {
    std::vector<float> values;
    values.reserve(kRows * kColumns);
    for (int row = 0; row < kRows; ++row)
        for (int column = 0; column < kColumns; ++column)
            values.push_back(voiceValue(seed, row, column));
    std::string body(values.size() * sizeof(float), '\0');
    // Copies the floats in the byte order of the machine, row after row. The resize then drops the
    // tail or appends zero bytes: 522,236 bytes would lack just the last float.
    std::memcpy(body.data(), values.data(), body.size());
    body.resize(bytes, '\0');
    return body;
}

std::string voicePackJSON(int seed, int missingRow) {
    nlohmann::json table = nlohmann::json::object();
    for (int row = 0; row < kRows; ++row) {
        // Row names count from 1 while the loop counts from 0. The default missingRow of 0
        // therefore matches no row and keeps the table whole.
        if (row + 1 == missingRow)
            continue;
        nlohmann::json values = nlohmann::json::array();
        for (int column = 0; column < kColumns; ++column)
            values.push_back(voiceValue(seed, row, column));
        table[std::to_string(row + 1)] = std::move(values);
    }
    return table.dump();
}

void writeAneFolder(const fs::path &folder) {
    writeLanguageFolder(folder, "", "af_heart", "af_bella", 1);
}

void writeRepository(const fs::path &root) {
    writeAneFolder(root / "ANE");
    writeLanguageFolder(root / "ANE-zh", "voices/", "zf_001", "zf_002", 3);
    writeLanguageFolder(root / "ANE-ja", "voices/", "jf_alpha", "jf_nezumi", 5);
    writeMandarinAndJapaneseAssets(root);
    writeFile(root / "voices" / "af_sky.json", voicePackJSON(7));
    writeFile(root / "voices" / "ef_dora.json", voicePackJSON(8));
    writeFile(root / "voices" / "ff_siwis.json", voicePackJSON(9));
    writeFile(root / "us_lexicon_cache.json", pieceLexicon("hello", {"h", "ə", "l", "ˈ", "O"}));
    writeFile(root / "fr_lexicon_cache.json", pieceLexicon("bonjour", {"bɔ̃", "ʒuʁ"}));
    writeFile(root / "es_lexicon_cache.json", pieceLexicon("hola", {"ˈo", "la"}));
    g2pstandins::writeEnglishStandIns(root);
    g2pstandins::writeMultilingualStandIns(root);
    // Puts a non-empty file into an "analytics" folder within each of the two bundles; writeFile()
    // creates that folder where it does not exist.
    for (const char *bundle : {"MultilingualG2PDecoder.mlmodelc", "MultilingualG2PEncoder.mlmodelc"})
        writeFile(root / bundle / "analytics" / "coremldata.bin", "analytics");
}

} // namespace sonvale::kokorostandins
