#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// A small published Kokoro repository: what the model hub holds for the three language folders, the
// voices, the lexicon caches and the shared grapheme-to-phoneme models, with tiny compiled bundles.
namespace sonvale::kokorostandins {

// A compiled bundle that doubles an fp32 input "x". With `flexible` the input is [1, T] (1 ≤ T), so
// "model.mil" carries the flexible-shape description; without it the input is a fixed [1, 8], as in
// bundles built before that description existed.
void writeBundle(const std::filesystem::path &bundle, bool flexible = true);

// "vocab.json": the phonemes of the stand-ins' sound table and their ids.
std::string vocabularyJSON();

// A binary voice pack of 510 × 256 floats whose values depend on `seed`; `bytes` other than 522,240
// cuts or pads the table.
std::string voicePack(int seed, std::size_t bytes = 522240);
// The same table in JSON form (rows "1" to "510"); `missingRow` (1…510) leaves that row out.
std::string voicePackJSON(int seed, int missingRow = 0);

// Writes the English language folder "ANE": the seven stage stand-ins, "vocab.json" and the voices
// "af_heart.bin" and "af_bella.bin".
void writeAneFolder(const std::filesystem::path &folder);

// Writes into `root` the files of the repository by their path from its root:
// "ANE", "ANE-zh" and "ANE-ja" with the seven stage stand-ins, "vocab.json" (the phonemes of the stand-ins'
// sound table) and their default voices (a
// second voice each: "af_bella", "zf_002", "jf_nezumi"), the Mandarin and Japanese assets
// ("ANE-zh/assets", "ANE-zh/g2pw" with the polyphone stand-in, "ANE-ja/assets"), JSON voices
// "voices/af_sky.json", "voices/ef_dora.json" and "voices/ff_siwis.json" at the root, the lexicon caches
// "us_lexicon_cache.json", "fr_lexicon_cache.json", "es_lexicon_cache.json", the English
// grapheme-to-phoneme stand-ins and the two multilingual bundles.
void writeRepository(const std::filesystem::path &root);

} // namespace sonvale::kokorostandins
