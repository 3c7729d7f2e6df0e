// The v3 asset rules that need no hub: paths, matching, folder prefixes, file selection, manifest
// dependencies, voice names and data, the English JSON conversion and the stage-timing mapping.
#include "Sonvale/TTS/KokoroAne/V3/KokoroAneV3Assets.hpp"
#include "Sonvale/Catalogue/ScopedEnvironment.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneError.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneStageTimings.hpp"
#include "kokoro-standins/KokoroStandInRepository.hpp"
#include "platform/crypto/Digest.hpp"
#include "support/ErrorText.hpp"
#include "support/FileContents.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <limits>

namespace sonvale {
namespace {
namespace kokoro_ane_v3_assets_test {

namespace fs = std::filesystem;
namespace v3 = KokoroAneV3Assets;
using platform::crypto::Digest;
using testing::errorOf;
using testing::ScopedEnvironment;
using testing::TemporaryDirectory;

// Texts that the expected messages start with. errorOf gives the message of the exception the
// callable throws, or "no error" when it returns normally, so one string comparison covers both
// outcomes.
const std::string kDownloadFailed = "KokoroAne download failed: ";
const std::string kInvalidVoice = "KokoroAne voice pack is invalid: ";

// Computes digests from the bytes while the test runs, so the expected values cannot drift from
// the content they describe.
std::string sha256(const std::string &bytes) {
    return Digest::hex(Digest::Algorithm::sha256, bytes);
}

// A path passes only if validatePath returns without throwing. The accepted list shows that dots,
// dashes and underscores inside a component are fine; it is whole components such as "." and ".."
// that are refused.
TEST(KokoroV3Paths, SafeRelativePathsOnly) {
    for (const std::string path :
         {"ANE/KokoroAlbert.mlpackage/Data/com.apple.CoreML/weights/weight.bin", "vocab.json", "a_b-c.d/e"})
        EXPECT_EQ(errorOf([&] { v3::validatePath(path); }), "no error") << path;
    // Covers the empty path, an absolute path, empty components (doubled or trailing slash), "."
    // and ".." in any position, and the characters ?, #, % and backslash. "a/../b" style paths are
    // refused outright, not normalised, and any percent sign is refused, so an encoded ".." cannot
    // slip through. The message repeats the path unchanged.
    for (const std::string path : {"", "/etc/passwd", "a//b", "a/", "./a", "a/./b", "a/..", "../a", "a/../../b", "a?b",
                                   "a#b", "a%2Fb", "%2e%2e/x", "a\\b"})
        EXPECT_EQ(errorOf([&] { v3::validatePath(path); }), kDownloadFailed + "Unsafe asset path: " + path) << path;
    // Addresses are checked the same way before they are formed.
    EXPECT_EQ(errorOf([] { v3::remoteURL("x/../y", "main"); }), kDownloadFailed + "Unsafe asset path: x/../y");
}

// An entry is matched by size first, then by the large-file SHA-256 if it has one, otherwise by
// the git blob id. That id is a SHA-1 over a header with the byte count, a NUL and then the
// content, so it differs from a plain SHA-1 of the bytes.
TEST(KokoroV3Matching, TreeEntriesByGitBlobIdOrLargeFileDigest) {
    using Entry = v3::TreeFile;
    const std::string helloBlob = "b6fc4c620b67d95f953a5c1c1230aaab5db5a1b0"; // "blob 5\0hello"
    const std::string emptyBlob = "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391"; // "blob 0\0"
    const std::string helloSha = sha256("hello");
    // The same id in capitals, used to show that ids are compared as exact lower-case text. The
    // cast to unsigned char is needed because toupper is undefined for negative char values.
    std::string upper = helloBlob;
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // One row per rule; the name is printed on failure, since the loop below would otherwise not
    // tell which row broke.
    struct Case {
        const char *name;
        std::string bytes;
        Entry entry;
        bool matches;
    };
    // Entry fields are type, path, size, oid and large-file record, where {} means no record. The
    // "no size" row has both ids right and still fails, so a size is required. In the last two
    // rows the two ids disagree and the large-file digest decides each time, in one direction and
    // then the other.
    const std::vector<Case> cases{
        {"five-byte blob", "hello", Entry{"file", "a", 5, helloBlob, {}}, true},
        {"empty blob", "", Entry{"file", "a", 0, emptyBlob, {}}, true},
        {"blob id of other bytes", "hellO", Entry{"file", "a", 5, helloBlob, {}}, false},
        {"no size", "hello", Entry{"file", "a", std::nullopt, helloBlob, Entry::LFS{helloSha}}, false},
        {"other size", "hello", Entry{"file", "a", 6, helloBlob, {}}, false},
        {"no oid", "hello", Entry{"file", "a", 5, std::nullopt, {}}, false},
        {"upper-case blob id", "hello", Entry{"file", "a", 5, upper, {}}, false},
        {"large-file digest wins over a wrong oid", "hello",
         Entry{"file", "a", 5, std::string(40, 'f'), Entry::LFS{helloSha}}, true},
        {"large-file digest wins over a right oid", "hello",
         Entry{"file", "a", 5, helloBlob, Entry::LFS{std::string(64, '0')}}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(v3::matches(c.bytes, c.entry), c.matches) << c.name;

    // Manifest files carry a plain SHA-256 and no blob id. Case matters here as well, and a wrong
    // size (4 for five bytes) fails even though the digest is right.
    std::string upperSha = helloSha;
    for (char &ch : upperSha)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(v3::matches("hello", v3::File{"a", 5, helloSha}));
    EXPECT_FALSE(v3::matches("hello", v3::File{"a", 5, upperSha}));
    EXPECT_FALSE(v3::matches("hello", v3::File{"a", 4, helloSha}));
}

// Most folders are the model name plus ".mlpackage/". KokoroProsody and KokoroTail instead gain
// "_v2" and end in ".mlmodelc/" for both directories. KokoroNoise_v2 is the one model whose form
// depends on the directory: a package under ANE, a compiled model under ANE-zh.
TEST(KokoroV3Paths, BaseModelFolderPrefixes) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"KokoroAlbert", "KokoroAlbert.mlpackage/", "KokoroAlbert.mlpackage/"},
        {"KokoroPostAlbert", "KokoroPostAlbert.mlpackage/", "KokoroPostAlbert.mlpackage/"},
        {"KokoroAlignment", "KokoroAlignment.mlpackage/", "KokoroAlignment.mlpackage/"},
        {"KokoroProsody", "KokoroProsody_v2.mlmodelc/", "KokoroProsody_v2.mlmodelc/"},
        {"KokoroNoise_v2", "KokoroNoise_v2.mlpackage/", "KokoroNoise_v2.mlmodelc/"},
        {"KokoroVocoder", "KokoroVocoder.mlpackage/", "KokoroVocoder.mlpackage/"},
        {"KokoroTail", "KokoroTail_v2.mlmodelc/", "KokoroTail_v2.mlmodelc/"},
    };
    for (const auto &[model, english, mandarin] : cases) {
        // The directory argument does two jobs: it becomes the leading component and it picks
        // between the two forms of KokoroNoise_v2.
        EXPECT_EQ(v3::folderPrefix(model, "ANE"), "ANE/" + english);
        EXPECT_EQ(v3::folderPrefix(model, "ANE-zh"), "ANE-zh/" + mandarin);
    }
}

// Builds a manifest that selectedFiles accepts: five packages of two files each, plus two single
// files, 12 entries in all. The digest "x" is enough because the selection does not need a
// well-formed one. Tests add or remove single entries so that each failure has one cause.
v3::Manifest completeManifest() {
    v3::Manifest manifest;
    manifest.schemaVersion = 1;
    for (const std::string package : {"fast/KokoroAlbert_32", "fast/KokoroAlbert_64", "fast/KokoroSourceGenerator",
                                      "decoder/KokoroDecoderPre_120", "decoder/KokoroDecoderPre_200"}) {
        manifest.files.push_back({package + ".mlpackage/Manifest.json", 1, "x"});
        manifest.files.push_back({package + ".mlpackage/Data/com.apple.CoreML/weights/weight.bin", 1, "x"});
    }
    manifest.files.push_back({"fast/native-source.json", 1, "x"});
    manifest.files.push_back({"vocab.json", 1, "x"});
    return manifest;
}

// Reduces files to their paths, keeping order, so a selection can be compared as a list and a
// failure prints readable names.
std::vector<std::string> pathsOf(const std::vector<v3::File> &files) {
    std::vector<std::string> paths;
    for (const auto &file : files)
        paths.push_back(file.path);
    return paths;
}

// Unknown files are skipped silently, not refused, and the kept ones stay in manifest order.
TEST(KokoroV3Selection, KeepsPackagesParametersVocabularyAndTopLevelVoices) {
    v3::Manifest manifest = completeManifest();
    // Taken before the extra entries are added, so it holds just the 12 paths that must survive.
    const std::vector<std::string> expected = pathsOf(manifest.files);
    // Near misses: loose files inside known folders, a package outside fast and decoder, and voice
    // files below the top level. The folder decides, not the file name: fast/sub/af_heart.bin is
    // dropped while af_heart.bin, added next, is kept.
    for (const std::string ignored : {"decoder/notes.bin", "fast/readme.txt", "README.md", "voices/af_x.bin",
                                      "other/Thing.mlpackage/Manifest.json", "fast/sub/af_heart.bin"})
        manifest.files.push_back({ignored, 1, "x"});
    manifest.files.push_back({"af_heart.bin", 1, "x"});
    std::vector<std::string> selected = expected;
    selected.push_back("af_heart.bin");
    EXPECT_EQ(pathsOf(v3::selectedFiles(manifest)), selected);
}

TEST(KokoroV3Selection, RefusesUnsafeDuplicateOrIncompleteManifests) {
    // Removes the entry with exactly this path; a misspelt path would remove nothing and leave a
    // complete manifest, which shows up as a missing error.
    const auto without = [](const std::string &path) {
        v3::Manifest manifest = completeManifest();
        std::erase_if(manifest.files, [&](const v3::File &file) { return file.path == path; });
        return manifest;
    };
    // Adds an entry with another digest, "y", so a repeated path is a second, conflicting record
    // and not an identical copy.
    const auto with = [](const std::string &path) {
        v3::Manifest manifest = completeManifest();
        manifest.files.push_back({path, 1, "y"});
        return manifest;
    };
    v3::Manifest schema2 = completeManifest();
    schema2.schemaVersion = 2;
    // The unsafe path lies outside the folders that are selected, so paths are checked for every
    // entry before unwanted ones are skipped. A repeated native-source.json is reported as
    // incomplete, the same message as a missing one. The af_heart.bin row shows that adding a
    // voice does no harm.
    const std::vector<std::pair<v3::Manifest, std::string>> cases{
        {schema2, "Unsupported v3 manifest"},
        {with("notes/../../x.txt"), "Unsafe asset path: notes/../../x.txt"},
        {with("fast/native-source.json"), "Incomplete v3 manifest"},
        {with("af_heart.bin"), "no error"},
        {without("fast/native-source.json"), "Incomplete v3 manifest"},
        {without("decoder/KokoroDecoderPre_200.mlpackage/Manifest.json"), "Incomplete v3 manifest"},
        {without("fast/KokoroAlbert_32.mlpackage/Manifest.json"), "Incomplete v3 manifest"},
    };
    for (const auto &[manifest, message] : cases)
        EXPECT_EQ(errorOf([&] { v3::selectedFiles(manifest); }),
                  message == "no error" ? message : kDownloadFailed + message);
}

TEST(KokoroV3Json, ManifestAndTreeRecordsDecodeStrictlyAndEncodeInListingOrder) {
    // The unknown key "extra" must be tolerated, while the fields broken below must be present
    // with the right type.
    const nlohmann::json manifest{
        {"schema_version", 1},
        {"language", "en"},
        {"extra", true},
        {"base", {{"repo_id", "r"}, {"revision", "b"}, {"directory", "ANE"}, {"models", {"KokoroTail"}}}},
        {"files", {{{"path", "vocab.json"}, {"bytes", 3}, {"sha256", "abc"}}}}};
    const auto decoded = v3::Manifest::decode(manifest.dump());
    EXPECT_EQ(decoded.base.models, std::vector<std::string>{"KokoroTail"});
    ASSERT_EQ(decoded.files.size(), 1u);
    EXPECT_EQ(decoded.files[0].bytes, 3);
    // One pointer at each depth: top level, inside base, and inside an element of files. Each
    // starts from a fresh copy, so the two kinds of damage never add up.
    for (const char *pointer : {"/schema_version", "/base/repo_id", "/files/0/sha256"}) {
        const nlohmann::json::json_pointer at(pointer);
        nlohmann::json broken = manifest;
        broken[at.parent_pointer()].erase(at.back()); // wrong by absence
        EXPECT_ANY_THROW(v3::Manifest::decode(broken.dump())) << pointer;
        broken = manifest;
        // For schema_version this needs an explicit check: the JSON library's own conversion to an
        // integer would accept 1.5 and cut it to 1. For the other two, a number stands where a
        // string belongs.
        broken[at] = 1.5; // wrong by type
        EXPECT_ANY_THROW(v3::Manifest::decode(broken.dump())) << pointer;
    }

    // The second entry has its keys in another order and lacks size, oid and lfs; the first
    // carries an unknown "x" and a size inside lfs.
    const std::string listing = R"([{"type":"file","path":"ANE/a","size":5,"oid":"o","lfs":{"oid":"s","size":5},"x":1},
                                    {"path":"ANE/d","type":"directory"}])";
    const auto entries = v3::decodeTreeFiles(listing);
    ASSERT_EQ(entries.size(), 2u);
    // Encoding writes type, path, size, oid, lfs in that fixed order whatever the input order was.
    // Absent fields are left out, not written as null, and both "x" and the inner lfs size are
    // gone.
    EXPECT_EQ(v3::encodeTreeFiles(entries), R"([{"type":"file","path":"ANE/a","size":5,"oid":"o","lfs":{"oid":"s"}},)"
                                            R"({"type":"directory","path":"ANE/d"}])");
    // Encoding may lose unknown keys but nothing that decoding keeps, so a written listing reads
    // back equal.
    EXPECT_EQ(v3::decodeTreeFiles(v3::encodeTreeFiles(entries)), entries);
    // Three refusals: an entry without a path, a size given as a string, and a single object where
    // the outer array is required.
    EXPECT_ANY_THROW(v3::decodeTreeFiles(R"([{"type":"file"}])"));
    EXPECT_ANY_THROW(v3::decodeTreeFiles(R"([{"type":"file","path":"a","size":"5"}])"));
    EXPECT_ANY_THROW(v3::decodeTreeFiles(R"({"type":"file","path":"a"})"));
}

TEST(KokoroV3Variants, OnlyEnglishJapaneseAndMandarinWithTheirRoots) {
    TemporaryDirectory home;
    // The default cache directory is derived from HOME, so pointing it at the temporary directory
    // gives the path checks below a known root.
    ScopedEnvironment homeVariable("HOME", home.path().string());
    for (const KokoroAneVariant variant : {KokoroAneVariant::spanish, KokoroAneVariant::french}) {
        const std::string message = "KokoroAne input processing failed: ANE-v3 currently supports English, "
                                    "Japanese and Mandarin";
        EXPECT_EQ(errorOf([&] { v3::validateVariant(variant); }), message);
        EXPECT_EQ(errorOf([&] { v3::ensure(variant, home / "models"); }), message);
    }
    // The unsupported variants must be refused before ensure creates anything on disk.
    EXPECT_FALSE(fs::exists(home / "models"));

    // The revision is part of the cache path, so different revisions get separate folders. It is
    // read from the pins, which keeps this test valid when they change.
    const std::string revision = v3::pins().v3Revision;
    // Without a directory the root is .cache/sonvale/Models under HOME; a given directory replaces
    // that whole root, with no "Models" added. The last component is the language code, en or zh.
    EXPECT_EQ(v3::cacheDirectory(KokoroAneVariant::english, std::nullopt),
              home / ".cache/sonvale/Models/kokoro-models-coreml/ANE-v3" / revision / "en");
    EXPECT_EQ(v3::cacheDirectory(KokoroAneVariant::mandarin, home / "m"),
              home / "m/kokoro-models-coreml/ANE-v3" / revision / "zh");
    EXPECT_EQ(v3::prefix(KokoroAneVariant::japanese), "ANE-v3/ja");
}

// A manifest that passes the digest test (the pins carry its digest) but names other dependencies. The
// accepted ones go on to the file selection, which this manifest, listing no files, fails.
TEST(KokoroV3Dependencies, ModelSetOrderAndRepetitionDoNotMatterOtherFieldsDo) {
    TemporaryDirectory models;
    const std::vector<std::string> seven{"KokoroAlbert",   "KokoroPostAlbert", "KokoroAlignment", "KokoroProsody",
                                         "KokoroNoise_v2", "KokoroVocoder",    "KokoroTail"};
    // Agrees with the pins set in the loop: the revision of forty b's equals baseRevision there.
    // Each case then changes one thing.
    const nlohmann::json base{{"repo_id", "Tallisk/kokoro-models-coreml"},
                              {"revision", std::string(40, 'b')},
                              {"directory", "ANE"},
                              {"models", seven}};
    const auto modelsWith = [&](std::vector<std::string> names) {
        nlohmann::json changed = base;
        changed["models"] = names;
        return changed;
    };
    const auto field = [&](const char *key, const std::string &value) {
        nlohmann::json changed = base;
        changed[key] = value;
        return changed;
    };
    // Same set in reverse, same set with one name twice, six names, and eight names. The first two
    // are accepted because the names are compared as a set.
    std::vector<std::string> reversed(seven.rbegin(), seven.rend()), repeated = seven, lacking = seven, eighth = seven;
    repeated.push_back("KokoroTail");
    lacking.pop_back();
    eighth.push_back("KokoroExtra");
    const std::string accepted = kDownloadFailed + "Incomplete v3 manifest";
    const std::string refused = kDownloadFailed + "Unexpected v3 checkpoint dependencies";
    // The "zh" row keeps the right dependencies but is checked against the English variant, so the
    // manifest's language must fit the variant asked for.
    const std::vector<std::tuple<std::string, nlohmann::json, std::string>> cases{
        {"en", base, accepted},
        {"en", modelsWith(reversed), accepted},
        {"en", modelsWith(repeated), accepted},
        {"en", modelsWith(lacking), refused},
        {"en", modelsWith(eighth), refused},
        {"zh", base, refused},
        {"en", field("repo_id", "Tallisk/other"), refused},
        {"en", field("revision", std::string(40, 'c')), refused},
        {"en", field("directory", "ANE-zh"), refused},
    };
    for (const auto &[language, dependencies, message] : cases) {
        // The files value is spelled as array() because an empty brace list would not make a JSON
        // array, and decoding would then fail before the dependency check is reached.
        const std::string manifest = nlohmann::json{
            {"schema_version", 1},
            {"language", language},
            {"base", dependencies},
            {"files",
             nlohmann::json::array()}}.dump();
        // Every case has different bytes and so a different digest, which is why the pins are set
        // anew each round. With a stale digest ensure would not get as far as the dependencies.
        v3::Pins pins;
        pins.v3Revision = std::string(40, 'a');
        pins.baseRevision = std::string(40, 'b');
        pins.englishManifestSha256 = sha256(manifest);
        v3::setPins(pins);
        // Must come after setPins, since the path contains the pinned revision. The revision is
        // the same each round, so every case writes to the same manifest.json.
        const fs::path root = v3::cacheDirectory(KokoroAneVariant::english, models.path());
        fs::create_directories(root);
        testing::writeFile(root / "manifest.json", manifest);
        EXPECT_EQ(errorOf([&] { v3::ensure(KokoroAneVariant::english, models.path()); }), message)
            << dependencies.dump();
    }
    // The pins are shared by the whole process; without this reset, later tests would go on using
    // the made-up revisions and digest.
    v3::setPins(std::nullopt);
}

TEST(KokoroV3Voices, NamesByVariantPrefixAndCharacters) {
    // An empty message means the name is accepted. The name's prefix must suit the variant, and
    // the rest may hold lower-case letters and digits; a capital, a dash, a non-ASCII byte or a
    // slash is refused with the same message as a wrong prefix. For Spanish and French the
    // language itself is refused, even with a voice whose prefix would suit it.
    const std::vector<std::tuple<std::string, KokoroAneVariant, std::string>> cases{
        {"af_heart", KokoroAneVariant::english, ""},
        {"bm_lewis2", KokoroAneVariant::english, ""},
        {"zf_001", KokoroAneVariant::mandarin, ""},
        {"jm_kumo", KokoroAneVariant::japanese, ""},
        {"ef_dora", KokoroAneVariant::english, "Voice 'ef_dora' does not belong to english"},
        {"af_heart", KokoroAneVariant::mandarin, "Voice 'af_heart' does not belong to mandarin"},
        {"af_Heart", KokoroAneVariant::english, "Voice 'af_Heart' does not belong to english"},
        {"af_he-art", KokoroAneVariant::english, "Voice 'af_he-art' does not belong to english"},
        {"af_h\xC3\xA9", KokoroAneVariant::english, "Voice 'af_h\xC3\xA9' does not belong to english"},
        {"af_/../x", KokoroAneVariant::english, "Voice 'af_/../x' does not belong to english"},
        {"zf_001", KokoroAneVariant::japanese, "Voice 'zf_001' does not belong to japanese"},
        {"ef_dora", KokoroAneVariant::spanish, "Unsupported ANE-v3 language"},
        {"ff_siwis", KokoroAneVariant::french, "Unsupported ANE-v3 language"},
    };
    for (const auto &[name, variant, message] : cases)
        EXPECT_EQ(errorOf([&] { v3::validateVoice(name, variant); }),
                  message.empty() ? "no error" : kInvalidVoice + message)
            << name;
}

TEST(KokoroV3Voices, DataIsExactlyTheTableWithFiniteValues) {
    const std::string valid = kokorostandins::voicePack(1);
    EXPECT_TRUE(v3::validVoiceData(valid));
    // 522236 is one float short of 510 rows × 256 values × 4 bytes = 522240. One float too many is
    // refused too, so the size must be exact.
    EXPECT_FALSE(v3::validVoiceData(valid.substr(0, 522236)));
    EXPECT_FALSE(v3::validVoiceData(valid + std::string(4, '\0')));
    EXPECT_FALSE(v3::validVoiceData(""));
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()}) {
        std::string changed = valid;
        // Overwrites the last float of the table, so the check has to scan all the way to the end
        // to notice it.
        std::memcpy(changed.data() + changed.size() - 4, &bad, 4);
        EXPECT_FALSE(v3::validVoiceData(changed));
    }
    // The largest finite float is a legal value: only NaN and the infinities are refused, not
    // large numbers.
    std::string largest = valid;
    const float finite = std::numeric_limits<float>::max();
    std::memcpy(largest.data(), &finite, 4);
    EXPECT_TRUE(v3::validVoiceData(largest));
}

TEST(KokoroV3Voices, EnglishJsonBecomesTheFileFormByteForByte) {
    EXPECT_EQ(v3::decodeEnglishVoice(kokorostandins::voicePackJSON(7)), kokorostandins::voicePack(7));

    // Only rows 1 to 510 are read. Row "0" has three values and would fail if it were checked; row
    // "511" is well formed and would lengthen the output if it were used.
    nlohmann::json extra = nlohmann::json::parse(kokorostandins::voicePackJSON(7));
    extra["0"] = std::vector<double>(3, 1.0);
    extra["511"] = std::vector<double>(256, 9.0);
    EXPECT_EQ(v3::decodeEnglishVoice(extra.dump()), kokorostandins::voicePack(7));

    // Removes the first value of row 17, leaving it one short.
    nlohmann::json shortRow = nlohmann::json::parse(kokorostandins::voicePackJSON(7));
    shortRow["17"].erase(0);
    nlohmann::json overflow = nlohmann::json::parse(kokorostandins::voicePackJSON(7));
    overflow["300"][5] = 1e39; // no 32-bit float holds it
    // The message names the row at fault. Rows are checked upwards from 1, so an empty object
    // reports row 1.
    const std::vector<std::pair<std::string, std::string>> cases{
        {kokorostandins::voicePackJSON(7, 510), "Invalid English voice row 510"},
        {"{}", "Invalid English voice row 1"},
        {shortRow.dump(), "Invalid English voice row 17"},
        {overflow.dump(), "Invalid English voice row 300"},
    };
    for (const auto &[json, message] : cases)
        EXPECT_EQ(errorOf([&] { v3::decodeEnglishVoice(json); }), kInvalidVoice + message);
    // Not an object of number arrays: the reader's own failure.
    for (const std::string json : {"[]", R"({"1":"x"})", R"({"1":[1,"2"]})", "{"})
        EXPECT_NE(errorOf([&] { v3::decodeEnglishVoice(json); }).rfind(kInvalidVoice, 0), 0u) << json;
}

TEST(KokoroV3Timings, PipelineKeysMapToStages) {
    // The values are powers of two apart from AlbertX, so each sum shows exactly which keys went
    // into it. AlbertX is a near miss that must not count as Albert.
    const auto stages = KokoroAneStageTimings::fromV3({{"Albert", 1},
                                                       {"Albert_32", 2},
                                                       {"Albert_64", 4},
                                                       {"AlbertX", 1000},
                                                       {"PostAlbert", 8},
                                                       {"Alignment", 16},
                                                       {"Prosody", 32},
                                                       {"Noise", 64},
                                                       {"Vocoder", 128},
                                                       {"NativeSource", 256},
                                                       {"Decoder_120", 512},
                                                       {"Decoder_200", 1024},
                                                       {"SourceGenerator", 2048}});
    // 1 + 2 + 4 from Albert, Albert_32 and Albert_64; if AlbertX were matched by prefix this would
    // be 1007.
    EXPECT_EQ(stages.albert, 7);
    EXPECT_EQ(stages.postAlbert, 8);
    EXPECT_EQ(stages.alignment, 16);
    EXPECT_EQ(stages.prosody, 32);
    EXPECT_EQ(stages.noise, 64);
    EXPECT_EQ(stages.vocoder, 128);
    EXPECT_EQ(stages.tail, 0); // no "Tail" entry
    EXPECT_EQ(stages.nativeSource, 256);
    // Both decoder sizes are added together: 512 + 1024.
    EXPECT_EQ(stages.decoder, 1536);
    EXPECT_EQ(stages.generator, 2048);
    EXPECT_EQ(KokoroAneStageTimings::fromV3({{"Tail", 3}}).tail, 3);
}

} // namespace kokoro_ane_v3_assets_test
} // namespace
} // namespace sonvale
