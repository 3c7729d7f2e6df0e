/*
 * Decides which v3 and base files belong on the device, where they live locally and on the hub,
 * and whether given bytes are the published ones. The preparation code takes a snapshot from
 * pins(), checks the manifest bytes against its digest, and only then passes them through
 * Manifest::decode and selectedFiles. Each selected file is tested with matches(), fetched by path
 * and pinned revision where that fails, and tested again before it is written. Base files follow
 * the same path, with TreeFile records from a listing in place of manifest entries. The only
 * mutable state is the process-wide pin override, which is guarded by a mutex.
 */
#include "Sonvale/TTS/KokoroAne/V3/KokoroAneV3Assets.hpp"

#include "Sonvale/ModelRegistry.hpp"
#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneError.hpp"
#include "Sonvale/TTS/Shared/TtsCacheDirectory.hpp"
#include "platform/core/JsonReader.hpp"
#include "platform/crypto/Digest.hpp"
#include "platform/net/URL.hpp"

#include <nlohmann/json.hpp>

#include <mutex>

namespace sonvale::KokoroAneV3Assets {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using platform::crypto::Digest;

namespace {

// No asset set is published at these values yet: they match no manifest, so v3 against a real hub
// fails with "Invalid pinned v3 manifest checksum" until the pins of a published set replace them.
const std::string kUnpublishedRevision(40, '0');
const std::string kUnpublishedDigest(64, '0');

std::mutex pinsMutex;
// Read and written only while pinsMutex is held; an empty optional means the built-in values
// apply.
std::optional<Pins> pinsOverride;

// at() throws on a missing key and get_ref on a value that is not a string. The result refers into
// `object`, so it must not outlive the parsed document.
const std::string &requiredString(const Json &object, const char *key) {
    return object.at(key).get_ref<const std::string &>();
}

std::int64_t requiredInteger(const Json &object, const char *key) {
    const Json &value = object.at(key);
    // Without this test get<std::int64_t>() would convert a number such as 1.5 to 1 silently, and
    // a wrong size would pass as a valid one.
    if (!value.is_number_integer())
        throw ::platform::JsonReadError(std::string("\"") + key + "\" is not an integer");
    return value.get<std::int64_t>();
}

File decodeFile(const Json &object) {
    return File{requiredString(object, "path"), requiredInteger(object, "bytes"), requiredString(object, "sha256")};
}

TreeFile decodeTreeFile(const Json &object) {
    TreeFile entry;
    entry.type = requiredString(object, "type");
    entry.path = requiredString(object, "path");
    // Only an absent key leaves an optional field empty. A key that is present with null still
    // reaches the required reader and fails.
    if (object.contains("size"))
        entry.size = requiredInteger(object, "size");
    if (object.contains("oid"))
        entry.oid = requiredString(object, "oid");
    if (object.contains("lfs"))
        entry.lfs = TreeFile::LFS{requiredString(object.at("lfs"), "oid")};
    return entry;
}

// Iterating a JSON object would visit its values and iterating null would visit nothing, so
// without this check a document of the wrong shape could pass as a list.
const Json &requiredArray(const Json &value) {
    if (!value.is_array())
        throw ::platform::JsonReadError("expected a JSON array");
    return value;
}

bool startsWith(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

bool endsWith(std::string_view text, std::string_view end) {
    // The length test must come first: for a shorter text the subtraction would wrap round and
    // substr would throw.
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

} // namespace

// ---- Pins

const std::string &Pins::manifestSha256(KokoroAneVariant variant) const {
    // Static because the function returns a reference. The other branches refer to fields of this
    // Pins, so the object must outlive the result.
    static const std::string none;
    switch (variant.value()) {
    case KokoroAneVariant::english:
        return englishManifestSha256;
    case KokoroAneVariant::mandarin:
        return mandarinManifestSha256;
    case KokoroAneVariant::japanese:
        return japaneseManifestSha256;
    default:
        return none;
    }
}

// Returns a copy made under the lock, so a caller that keeps it works with one consistent set even
// if setPins() runs meanwhile.
Pins pins() {
    std::lock_guard lock(pinsMutex);
    if (pinsOverride)
        return *pinsOverride;
    // The values are positional and must follow the field order of Pins; the 0 is
    // englishVocabBytes.
    return Pins{kUnpublishedRevision, kUnpublishedRevision, kUnpublishedDigest,
                kUnpublishedDigest,   kUnpublishedDigest,   0,
                kUnpublishedDigest};
}

void setPins(std::optional<Pins> override) {
    std::lock_guard lock(pinsMutex);
    pinsOverride = std::move(override);
}

// ---- JSON forms

Manifest Manifest::decode(std::string_view json) {
    const Json root = ::platform::parseJsonText(json);
    Manifest manifest;
    manifest.schemaVersion = requiredInteger(root, "schema_version");
    manifest.language = requiredString(root, "language");
    const Json &base = root.at("base");
    manifest.base.repoId = requiredString(base, "repo_id");
    manifest.base.revision = requiredString(base, "revision");
    manifest.base.directory = requiredString(base, "directory");
    for (const Json &model : requiredArray(base.at("models")))
        manifest.base.models.push_back(model.get<std::string>());
    for (const Json &file : requiredArray(root.at("files")))
        manifest.files.push_back(decodeFile(file));
    return manifest;
}

std::vector<TreeFile> decodeTreeFiles(std::string_view json) {
    std::vector<TreeFile> files;
    // Kept in a named variable because requiredArray returns a reference to its argument, which
    // has to live through the loop.
    const Json root = ::platform::parseJsonText(json);
    for (const Json &entry : requiredArray(root))
        files.push_back(decodeTreeFile(entry));
    return files;
}

std::string encodeTreeFiles(const std::vector<TreeFile> &files) {
    // The JSON library sorts object keys, so records are written by hand in the listing's key order.
    std::string text = "[";
    for (const TreeFile &entry : files) {
        // A length above 1 means a record already follows the "[", so a comma is due. An empty
        // list gives "[]".
        if (text.size() > 1)
            text += ",";
        text += "{\"type\":" + Json(entry.type).dump() + ",\"path\":" + Json(entry.path).dump();
        if (entry.size)
            text += ",\"size\":" + std::to_string(*entry.size);
        if (entry.oid)
            text += ",\"oid\":" + Json(*entry.oid).dump();
        if (entry.lfs)
            text += ",\"lfs\":{\"oid\":" + Json(entry.lfs->oid).dump() + "}";
        text += "}";
    }
    return text + "]";
}

// ---- Variants and places

void validateVariant(KokoroAneVariant variant) {
    // An empty language code is the mark of an unsupported variant, so a variant added to
    // languageCode() is accepted here as well.
    if (languageCode(variant).empty())
        throw KokoroAneError::inputProcessingFailed("ANE-v3 currently supports English, Japanese and Mandarin");
}

std::string_view languageCode(KokoroAneVariant variant) {
    switch (variant.value()) {
    case KokoroAneVariant::english:
        return "en";
    case KokoroAneVariant::mandarin:
        return "zh";
    case KokoroAneVariant::japanese:
        return "ja";
    default:
        return {};
    }
}

std::string prefix(KokoroAneVariant variant) {
    if (variant == KokoroAneVariant::english)
        return "ANE-v3";
    return "ANE-v3/" + std::string(languageCode(variant));
}

std::string_view baseDirectory(KokoroAneVariant variant) {
    return variant == KokoroAneVariant::mandarin ? "ANE-zh" : "ANE";
}

fs::path cacheDirectory(KokoroAneVariant variant, const std::optional<fs::path> &directory) {
    const fs::path models = directory ? *directory : TtsCacheDirectory::ensure() / "Models";
    const std::string &remote = Repo(Repo::kokoroAne).remotePath();
    // Keeps what follows the first "/", so "owner/name" gives "name". With no slash, npos + 1
    // wraps to 0 and the whole text is kept.
    const std::string repositoryName = remote.substr(remote.find('/') + 1);
    // The pinned revision is part of the path, so files of different v3 revisions never share a
    // root.
    return models / repositoryName / "ANE-v3" / pins().v3Revision / std::string(languageCode(variant));
}

const std::set<std::string> &originalBaseModels() {
    // Names as the manifest lists them, before folderPrefix() adds a suffix to two of them. Being
    // a set, the comparison with the manifest ignores order.
    static const std::set<std::string> models{"KokoroAlbert",   "KokoroPostAlbert", "KokoroAlignment", "KokoroProsody",
                                              "KokoroNoise_v2", "KokoroVocoder",    "KokoroTail"};
    return models;
}

// ---- Addresses, fetches and matching

void validatePath(std::string_view path) {
    // "?" and "#" would end the path part of a URL, "%" would start an escape, and "\" is a
    // separator on some platforms.
    bool safe = !path.empty() && path.find_first_of("\\?#%") == std::string_view::npos;
    for (std::size_t start = 0; safe;) {
        // The end of the text counts as a separator too, so the last piece is checked like the
        // others. For "a//b" the pieces are "a" and then an empty one, which is refused; for "a/"
        // the empty piece after the slash is refused likewise.
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view piece = path.substr(start, end - start);
        safe = !piece.empty() && piece != "." && piece != "..";
        if (end == path.size())
            break;
        start = end + 1;
    }
    if (!safe)
        throw KokoroAneError::downloadFailed("Unsafe asset path: " + std::string(path));
}

std::string remoteURL(std::string_view path, std::string_view revision) {
    // Checked before the address is composed, so a path cannot climb out of the revision's folder
    // or add a query.
    validatePath(path);
    std::string text = ModelRegistry::baseURL() + "/" + Repo(Repo::kokoroAne).remotePath() + "/resolve/" +
                       std::string(revision) + "/" + std::string(path);
    if (!platform::net::URL::parse(text))
        throw KokoroAneError::downloadFailed("Invalid asset URL");
    return text;
}

std::string fetch(std::string_view path, std::string_view revision, const platform::CancellationToken &cancellation) {
    const std::string url = remoteURL(path, revision);
    // The bytes come back without a digest check; the caller has to compare them with the pinned
    // values before installing them.
    return ModelHub::fetchFile(url, "Kokoro ANE-v3 " + std::string(path), 4, 1.0, cancellation);
}

bool matches(std::string_view bytes, const File &file) {
    // The size is compared first, which spares hashing content of the wrong length.
    return static_cast<std::int64_t>(bytes.size()) == file.bytes &&
           Digest::hex(Digest::Algorithm::sha256, bytes) == file.sha256;
}

bool matches(std::string_view bytes, const TreeFile &entry) {
    // An entry without a size can never match, so its file could not be accepted.
    if (!entry.size || static_cast<std::int64_t>(bytes.size()) != *entry.size)
        return false;
    // For an LFS file the git blob id covers the small pointer file rather than the content, so
    // the LFS digest has to take precedence.
    if (entry.lfs)
        return Digest::hex(Digest::Algorithm::sha256, bytes) == entry.lfs->oid;
    if (!entry.oid)
        return false;
    Digest blob(Digest::Algorithm::sha1);
    blob.update("blob " + std::to_string(bytes.size()));
    // The explicit length keeps the zero byte, which a plain "\0" literal would lose. For the
    // content "abc" the hashed bytes are "blob 3", a zero byte and "abc".
    blob.update(std::string_view("\0", 1));
    blob.update(bytes);
    return blob.finalHex() == *entry.oid;
}

std::string folderPrefix(std::string_view model, std::string_view baseDirectory) {
    std::string name(model);
    // The manifest's short names map to suffixed folders: "KokoroTail" in "ANE" becomes
    // "ANE/KokoroTail_v2.mlmodelc/".
    if (name == "KokoroProsody" || name == "KokoroTail")
        name += "_v2";
    // The extension also decides which files baseIndex() requires in the folder. "KokoroNoise_v2"
    // is an .mlmodelc under "ANE-zh" but an .mlpackage under "ANE".
    const bool compiled = name == "KokoroProsody_v2" || name == "KokoroTail_v2" ||
                          (baseDirectory == "ANE-zh" && name == "KokoroNoise_v2");
    return std::string(baseDirectory) + "/" + name + (compiled ? ".mlmodelc/" : ".mlpackage/");
}

std::vector<File> selectedFiles(const Manifest &manifest) {
    if (manifest.schemaVersion != 1)
        throw KokoroAneError::downloadFailed("Unsupported v3 manifest");
    // Runs over all entries before the selection, so one bad path refuses the manifest even if
    // that entry would have been skipped.
    for (const File &file : manifest.files)
        validatePath(file.path);

    std::vector<File> selected;
    std::set<std::string> paths;
    for (const File &file : manifest.files) {
        const std::string &path = file.path;
        const bool packaged = (startsWith(path, "fast/") || startsWith(path, "decoder/")) &&
                              path.find(".mlpackage/") != std::string::npos;
        // A ".bin" inside a folder is not a voice; it is kept only if it belongs to a package
        // under "fast/" or "decoder/".
        const bool topLevelVoice = path.find('/') == std::string::npos && endsWith(path, ".bin");
        if (!packaged && !topLevelVoice && path != "fast/native-source.json" && path != "vocab.json")
            continue;
        // Only selected paths are recorded, so a duplicate among skipped entries does no harm.
        if (!paths.insert(path).second)
            throw KokoroAneError::downloadFailed("Incomplete v3 manifest");
        selected.push_back(file);
    }
    static const std::vector<std::string> requiredPackages{"fast/KokoroAlbert_32", "fast/KokoroAlbert_64",
                                                           "fast/KokoroSourceGenerator", "decoder/KokoroDecoderPre_120",
                                                           "decoder/KokoroDecoderPre_200"};
    bool complete = paths.count("fast/native-source.json") != 0;
    // A package counts as there when its Manifest.json was selected; its other files are not
    // checked for completeness here.
    for (const std::string &package : requiredPackages)
        complete = complete && paths.count(package + ".mlpackage/Manifest.json") != 0;
    if (!complete)
        throw KokoroAneError::downloadFailed("Incomplete v3 manifest");
    return selected;
}

} // namespace sonvale::KokoroAneV3Assets
