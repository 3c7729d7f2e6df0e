#pragma once

#include "Sonvale/TTS/KokoroAne/KokoroAneVariant.hpp"
#include "platform/core/CancellationToken.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The pinned asset set of the bucketed v3 Kokoro back-end: every file that the v3 pipeline and the model
// store read comes from the Kokoro repository at one of two pinned revisions and is verified against
// digests fixed in the program (directly, or through a manifest whose own digest is fixed). Nothing here
// follows the repository's moving head or the registry's repository overrides.
//
// Local layout of a v3 root: "manifest.json" (written last), the fast and decoder packages and
// "fast/native-source.json", "vocab.json", top-level voices "<name>.bin", the cached listing
// "base-index-v3.json", the base models under "base/" and installed voices under "voices/".
namespace sonvale::KokoroAneV3Assets {

// The values that fix the asset set. They belong to an asset set published on the hub; tests and tools
// install their own with setPins().
struct Pins {
    std::string v3Revision;   // 40 lowercase hexadecimal characters
    std::string baseRevision; // 40 lowercase hexadecimal characters
    std::string englishManifestSha256;
    std::string mandarinManifestSha256;
    std::string japaneseManifestSha256;
    std::int64_t englishVocabBytes = 0;
    std::string englishVocabSha256;

    // The expected manifest digest of a supported variant (empty for the others).
    const std::string &manifestSha256(KokoroAneVariant variant) const;
};

// The process's pins: the override when one is installed, else the built-in values.
Pins pins();
// Installs (or with none removes) the process-wide override.
void setPins(std::optional<Pins> override);

// One entry of the v3 manifest.
struct File {
    std::string path; // relative to the variant's remote prefix and to the v3 root
    std::int64_t bytes = 0;
    std::string sha256;
};

struct Manifest {
    struct Base {
        std::string repoId;
        std::string revision;
        std::string directory;
        std::vector<std::string> models;
    };
    std::int64_t schemaVersion = 0;
    std::string language;
    Base base;
    std::vector<File> files;

    // A missing key or a value of the wrong JSON type fails with the JSON reader's error.
    static Manifest decode(std::string_view json);
};

// One entry of the hub's tree listing, and one record of the cached base index.
struct TreeFile {
    struct LFS {
        std::string oid; // SHA-256 of the content
        friend bool operator==(const LFS &, const LFS &) = default;
    };
    std::string type;
    std::string path;
    std::optional<std::int64_t> size;
    std::optional<std::string> oid; // git blob id
    std::optional<LFS> lfs;

    friend bool operator==(const TreeFile &, const TreeFile &) = default;
};

// A JSON array of entries; further keys are ignored, a missing "type" or "path" or a wrong type fails
// with the JSON reader's error.
std::vector<TreeFile> decodeTreeFiles(std::string_view json);
// Keys in the order "type", "path", "size", "oid", "lfs"; absent values are left out.
std::string encodeTreeFiles(const std::vector<TreeFile> &files);

// ---- Variants and places

// Throws KokoroAneError::inputProcessingFailed for a variant the bucketed back-end does not support.
void validateVariant(KokoroAneVariant variant);
std::string_view languageCode(KokoroAneVariant variant);
// "ANE-v3" for English, "ANE-v3/zh" and "ANE-v3/ja" for the others.
std::string prefix(KokoroAneVariant variant);
// The base models' folder that the variant's manifest must name: "ANE-zh" or "ANE".
std::string_view baseDirectory(KokoroAneVariant variant);
// <models>/<repository name>/ANE-v3/<pinned v3 revision>/<language>; `directory` defaults to the
// "Models" folder of the synthesis cache root. Creates nothing but that cache root.
std::filesystem::path cacheDirectory(KokoroAneVariant variant, const std::optional<std::filesystem::path> &directory);
const std::set<std::string> &originalBaseModels();

// ---- Addresses, fetches and matching

// Refuses with downloadFailed("Unsafe asset path: " + path) an empty path, a leading, trailing or doubled
// "/", a piece "." or "..", and any "\", "?", "#" or "%".
void validatePath(std::string_view path);
// <hub>/<repository>/resolve/<revision>/<path>, without repository overrides.
std::string remoteURL(std::string_view path, std::string_view revision);
// The whole file at the revision, four attempts with a back-off from one second.
std::string fetch(std::string_view path, std::string_view revision,
                  const platform::CancellationToken &cancellation = {});

// Exact size and lowercase SHA-256 text.
bool matches(std::string_view bytes, const File &file);
// Size, then the LFS SHA-256 when the entry has one, else the git blob id ("blob <size>\0" + bytes).
bool matches(std::string_view bytes, const TreeFile &entry);
// The folder prefix of a base model within `baseDirectory`, e.g. "ANE/KokoroTail_v2.mlmodelc/".
std::string folderPrefix(std::string_view model, std::string_view baseDirectory);

// The entries of a manifest that belong on the device; refuses unsafe paths (of every entry), duplicates
// and a manifest that lacks the harmonic-source parameters or a required package.
std::vector<File> selectedFiles(const Manifest &manifest);

// The most pages one base listing requests before it gives up (10,000 unless a test lowers it): a hub
// that keeps handing out fresh cursors would otherwise be listed for ever.
std::size_t maxListingPages();
void setMaxListingPages(std::optional<std::size_t> limit);

// The base files to install for a verified manifest: the cached "base-index-v3.json" of the root when it
// decodes, else the hub's paged tree listing at the pinned base revision; filtered, checked for complete
// model folders and written back to the cache.
std::vector<TreeFile> baseIndex(const Manifest &manifest, const std::filesystem::path &root,
                                const platform::CancellationToken &cancellation = {});

// Brings the variant's v3 root to a complete, verified state and returns it. Fetches only what is missing
// or does not match; the manifest is written last.
std::filesystem::path ensure(KokoroAneVariant variant, const std::optional<std::filesystem::path> &directory,
                             const platform::CancellationToken &cancellation = {});

// ---- Voices

inline constexpr std::size_t voiceFileBytes = 510 * 256 * 4;

// Throws KokoroAneError::invalidVoicePack for an unsupported variant or a name the variant does not offer.
void validateVoice(std::string_view name, KokoroAneVariant variant);
// Exactly 510 × 256 little-endian floats, all finite.
bool validVoiceData(std::string_view bytes);
// The JSON form (rows "1" to "510" of 256 numbers) as the file form.
std::string decodeEnglishVoice(std::string_view json);
// A valid local voice file for the name, fetched at the pinned base revision when there is none.
std::filesystem::path ensureVoice(std::string_view name, KokoroAneVariant variant, const std::filesystem::path &root,
                                  const platform::CancellationToken &cancellation = {});

} // namespace sonvale::KokoroAneV3Assets
