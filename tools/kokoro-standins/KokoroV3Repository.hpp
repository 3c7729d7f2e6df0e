#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

// The Kokoro repository as the v3 asset set is published in it, at its two revisions. At the v3 revision,
// per language ("ANE-v3", "ANE-v3/zh", "ANE-v3/ja"): the v3 stand-ins' fast and decoder packages,
// "fast/native-source.json", "vocab.json" (English: a top-level default voice instead), one entry that belongs
// to no device ("notes/README.md") and "manifest.json" with the true size and SHA-256 of every file. At
// the base revision: the seven base models under "ANE" and "ANE-zh" (the Mandarin noise model compiled),
// "ANE/vocab.json", the voices in file form ("ANE/af_heart.bin", "ANE-zh/voices/", "ANE-ja/voices/") and
// English voices in JSON form ("voices/af_sky.json", "voices/am_adam.json").
namespace sonvale::kokorostandins {

struct V3Repository {
    std::string v3Revision;
    std::string baseRevision;
    std::map<std::string, std::string> v3Files;   // by path from the repository root
    std::map<std::string, std::string> baseFiles; // by path from the repository root
    // Keyed by language code ("en", "zh", "ja").
    std::map<std::string, std::string> manifestSha256;
    std::int64_t englishVocabBytes = 0;
    std::string englishVocabSha256;
};

// Writes the v3 models into a folder as "base", "fast" and "decoder".
using V3ModelWriter = std::function<void(const std::filesystem::path &root)>;

// Builds the repository, using `scratch` to write the models (the stand-ins unless `writeModels` is given).
// `repoId` is the repository's remote path, named by every manifest as its base. With `englishOnly` the
// Mandarin and Japanese sets are left out (and have no manifest digest).
V3Repository buildV3Repository(const std::filesystem::path &scratch, const std::string &repoId,
                               const V3ModelWriter &writeModels = {}, bool englishOnly = false);

// The voice seed of a published voice, so that tests can rebuild its table.
int v3VoiceSeed(const std::string &voice);

} // namespace sonvale::kokorostandins
