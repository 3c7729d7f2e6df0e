/*
 * Assembles in memory, as maps from path to bytes, what a repository serves at two revisions.
 * Models are first written below a scratch folder, read back by filesBelow() and then filed under
 * the prefixes of each language. The base revision gets the stage models and voices; the v3
 * revision gets one shared file set, adapted per language, plus a manifest of sizes and digests.
 * Each manifest is made after its file set is final, and its own digest is taken last.
 */
#include "kokoro-standins/KokoroV3Repository.hpp"

#include "kokoro-standins/KokoroStageStandIns.hpp"
#include "kokoro-standins/KokoroStandInRepository.hpp"
#include "kokoro-standins/KokoroV3StandIns.hpp"
#include "platform/core/WholeFile.hpp"
#include "platform/crypto/Digest.hpp"
#include "platform/ml/writer/ModelWriter.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <vector>

namespace sonvale::kokorostandins {

namespace fs = std::filesystem;
using platform::crypto::Digest;

namespace {

// Stand-in models and tables are kilobytes; the real-size copies stay well below this.
constexpr std::uintmax_t kMaxStandInFileBytes = std::uintmax_t{1} << 30;

const std::vector<std::string> kBaseModels{"KokoroAlbert",   "KokoroPostAlbert", "KokoroAlignment", "KokoroProsody",
                                           "KokoroNoise_v2", "KokoroVocoder",    "KokoroTail"};

std::string sha256(const std::string &bytes) {
    return Digest::hex(Digest::Algorithm::sha256, bytes);
}

// Every regular file below `folder`, by its path relative to it. The runtime leaves a compiled bundle's
// "coremldata.bin" empty and never reads it; a hub refuses to serve empty files, so the published copy
// carries a line of text.
std::map<std::string, std::string> filesBelow(const fs::path &folder) {
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        // The size limit applies to each file on its own, not to the folder as a whole.
        std::string bytes = ::platform::readWholeFile(entry.path(), kMaxStandInFileBytes);
        if (bytes.empty() && entry.path().filename() == "coremldata.bin")
            bytes = "stand-in compiled model\n";
        // Keys use forward slashes on every platform, so that they can serve as repository paths.
        files[fs::relative(entry.path(), folder).generic_string()] = std::move(bytes);
    }
    return files;
}

// Paths are listed as given, relative to the language folder and without its prefix. The map is
// sorted by path, so equal files give the same text and with it the same digest.
std::string manifestJSON(const std::string &language, const std::string &repoId, const std::string &baseRevision,
                         const std::string &directory, const std::map<std::string, std::string> &files) {
    nlohmann::json entries = nlohmann::json::array();
    for (const auto &[path, bytes] : files)
        entries.push_back({{"path", path}, {"bytes", bytes.size()}, {"sha256", sha256(bytes)}});
    // An entry of the published set that no device needs: listed, never served.
    entries.push_back({{"path", "notes/README.md"}, {"bytes", 5}, {"sha256", sha256("notes")}});
    const nlohmann::json manifest{
        {"schema_version", 1},
        {"language", language},
        {"base", {{"repo_id", repoId}, {"revision", baseRevision}, {"directory", directory}, {"models", kBaseModels}}},
        {"files", entries}};
    return manifest.dump(2);
}

} // namespace

// Each voice has its own seed, so no two tables are equal. An unlisted voice throws
// std::out_of_range instead of getting a default.
int v3VoiceSeed(const std::string &voice) {
    static const std::map<std::string, int> seeds{{"af_heart", 1}, {"af_sky", 2}, {"am_adam", 3},
                                                  {"zf_001", 4},   {"zf_002", 5}, {"jf_alpha", 6}};
    return seeds.at(voice);
}

V3Repository buildV3Repository(const fs::path &scratch, const std::string &repoId, const V3ModelWriter &writeModels,
                               bool englishOnly) {
    V3Repository repository;
    // Both are 40 hexadecimal digits, the form of a Git commit id, and differ from each other so
    // that the revisions can be told apart.
    repository.v3Revision = std::string(20, 'a') + std::string(20, '3');
    repository.baseRevision = std::string(20, 'b') + std::string(20, '0');

    if (writeModels)
        writeModels(scratch);
    else
        writeV3StandIns(scratch);
    std::map<std::string, std::string> v3Set;
    for (const char *folder : {"fast", "decoder"})
        for (const auto &[path, bytes] : filesBelow(scratch / folder))
            v3Set[std::string(folder) + "/" + path] = bytes;
    v3Set["vocab.json"] = vocabularyJSON();

    const std::map<std::string, std::string> base = filesBelow(scratch / "base");
    for (const auto &[path, bytes] : base) {
        repository.baseFiles["ANE/" + path] = bytes;
        // Mandarin shares the base models except for the noise package, whose files are held back
        // here so that the compiled bundle written below takes their place. The slash at the end
        // limits the match to files inside that package.
        if (!englishOnly && !path.starts_with("KokoroNoise_v2.mlpackage/"))
            repository.baseFiles["ANE-zh/" + path] = bytes;
    }
    // The Mandarin checkpoint ships its noise model compiled.
    stageModel("KokoroNoise_v2").write(scratch / "zh-noise" / "KokoroNoise_v2.mlmodelc");
    // The compiled noise model has a scratch folder of its own, so the walk over "base" does not
    // pick it up for the English set.
    for (const auto &[path, bytes] : filesBelow(scratch / "zh-noise"))
        if (!englishOnly)
            repository.baseFiles["ANE-zh/" + path] = bytes;

    repository.baseFiles["ANE/vocab.json"] = v3Set["vocab.json"];
    // Size and digest are taken from the same bytes that are filed as "ANE/vocab.json". The
    // English v3 manifest does not list the vocabulary, so these fields carry what is needed to
    // check it.
    repository.englishVocabBytes = static_cast<std::int64_t>(v3Set["vocab.json"].size());
    repository.englishVocabSha256 = sha256(v3Set["vocab.json"]);
    for (const char *voice : {"af_heart"})
        repository.baseFiles["ANE/" + std::string(voice) + ".bin"] = voicePack(v3VoiceSeed(voice));
    for (const char *voice : {"af_sky", "am_adam"})
        repository.baseFiles["voices/" + std::string(voice) + ".json"] = voicePackJSON(v3VoiceSeed(voice));
    for (const char *voice : {"zf_001", "zf_002"})
        repository.baseFiles["ANE-zh/voices/" + std::string(voice) + ".bin"] = voicePack(v3VoiceSeed(voice));
    repository.baseFiles["ANE-ja/voices/jf_alpha.bin"] = voicePack(v3VoiceSeed("jf_alpha"));

    struct Language {
        std::string code, prefix, baseDirectory;
    };
    // Japanese names "ANE" as its base directory and so shares the English base models; under
    // "ANE-ja" the base revision holds only a voice.
    for (const Language &language :
         {Language{"en", "ANE-v3", "ANE"}, Language{"zh", "ANE-v3/zh", "ANE-zh"}, Language{"ja", "ANE-v3/ja", "ANE"}}) {
        if (englishOnly && language.code != "en")
            continue;
        // A copy per language, so that removing the vocabulary for English leaves it in place for
        // the other two.
        std::map<std::string, std::string> files = v3Set;
        if (language.code == "en") {
            // English takes its vocabulary from the base revision alone.
            files.erase("vocab.json");
            files["af_heart.bin"] = voicePack(v3VoiceSeed("af_heart"));
        }
        for (const auto &[path, bytes] : files)
            repository.v3Files[language.prefix + "/" + path] = bytes;
        // The manifest covers the finished set but not itself, as a file cannot contain its own
        // digest. Adding or changing an entry of `files` after this point would leave the manifest
        // out of step with what is served.
        const std::string manifest =
            manifestJSON(language.code, repoId, repository.baseRevision, language.baseDirectory, files);
        repository.v3Files[language.prefix + "/manifest.json"] = manifest;
        // Hashes the very string that was stored above; formatting it a second time in another way
        // would change the digest.
        repository.manifestSha256[language.code] = sha256(manifest);
    }
    return repository;
}

} // namespace sonvale::kokorostandins
