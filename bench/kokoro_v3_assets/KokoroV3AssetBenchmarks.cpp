// Verifying a complete v3 root: about 300 MB of model weights and small files, every one read mapped and
// hashed on each call. Reported: the time of that check against SHA-256 over the same bytes in memory,
// in alternating rounds (minimum and median of the per-round ratio; the goal is at most 1.25 times), and
// the verifying throughput. No network: the process is
// offline, so a call that wanted to fetch anything would fail.
//
//     bench_kokoro_v3_assets

#include "Sonvale/Shared/Download/HFClient.hpp"
#include "Sonvale/TTS/KokoroAne/V3/KokoroAneV3Assets.hpp"
#include "kokoro-standins/KokoroStandInRepository.hpp"
#include "platform/crypto/Digest.hpp"
#include "support/AlternatingRounds.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using namespace sonvale;
namespace fs = std::filesystem;
namespace v3 = KokoroAneV3Assets;
using bench::AlternatingRounds;
using bench::timeOf;
using platform::crypto::Digest;

// Builds a synthetic model root on disk, publishes pins that match it, then times v3::ensure on
// that root against plain SHA-256 over the same contents held in memory. writeCompleteRoot
// produces both sides: the files that ensure reads and the vector of strings the anchor hashes.
// Pins and offline mode are process-wide, so the benchmark sets them before its first ensure call
// and resets them at the end. The digests are computed from the generated bytes, so a change to
// any content carries through to the manifest, the index and the pins.
constexpr std::size_t kMiB = std::size_t{1} << 20;

// A xorshift generator, of which each step gives its top byte. The same seed yields the same bytes
// on every run. The added 1 keeps seed 0 from giving a zero state, which xorshift can never leave.
std::string randomBytes(std::size_t size, std::uint64_t seed) {
    std::string bytes(size, '\0');
    std::uint64_t state = seed * 0x9e3779b97f4a7c15ULL + 1;
    for (std::size_t i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        bytes[i] = static_cast<char>(state >> 56);
    }
    return bytes;
}

// Git's object id: SHA-1 over a header with the size, a zero byte, then the content. For a
// 600-byte file the header is "blob 600" and the zero byte.
std::string gitBlobId(const std::string &bytes) {
    Digest blob(Digest::Algorithm::sha1);
    blob.update("blob " + std::to_string(bytes.size()));
    // The explicit length matters: built from the literal alone, the view would end at the zero
    // byte and be empty.
    blob.update(std::string_view("\0", 1));
    blob.update(bytes);
    return blob.finalHex();
}

void write(const fs::path &file, const std::string &bytes) {
    fs::create_directories(file.parent_path());
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before anything reads it.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// A complete English root below `models`, with pins that describe it. Returns every byte it holds.
std::vector<std::string> writeCompleteRoot(const fs::path &models) {
    v3::Pins pins;
    pins.v3Revision = std::string(40, 'a');
    pins.baseRevision = std::string(40, 'b');
    // Pins are set twice: the revisions now, before the cache directory is asked for, and the
    // manifest's and vocabulary's hashes at the end, once those bytes exist.
    v3::setPins(pins);
    const fs::path root = v3::cacheDirectory(KokoroAneVariant::english, models);
    std::vector<std::string> contents;
    std::uint64_t seed = 1;

    nlohmann::json files = nlohmann::json::array();
    // Size and digest are taken and the file written before the bytes are moved into contents;
    // moving earlier would record an empty file.
    const auto addV3 = [&](const std::string &path, std::string bytes) {
        files.push_back(
            {{"path", path}, {"bytes", bytes.size()}, {"sha256", Digest::hex(Digest::Algorithm::sha256, bytes)}});
        write(root / path, bytes);
        contents.push_back(std::move(bytes));
    };
    // Each package holds 600 + 200,000 + 41,943,040 bytes, so the five come to about 211 MB; the
    // seven base models below add about 103 MB.
    for (const std::string package : {"fast/KokoroAlbert_32", "fast/KokoroAlbert_64", "fast/KokoroSourceGenerator",
                                      "decoder/KokoroDecoderPre_120", "decoder/KokoroDecoderPre_200"}) {
        addV3(package + ".mlpackage/Manifest.json", randomBytes(600, ++seed));
        addV3(package + ".mlpackage/Data/com.apple.CoreML/model.mlmodel", randomBytes(200'000, ++seed));
        addV3(package + ".mlpackage/Data/com.apple.CoreML/weights/weight.bin", randomBytes(40 * kMiB, ++seed));
    }
    addV3("fast/native-source.json", randomBytes(12'000, ++seed));
    addV3("af_heart.bin", kokorostandins::voicePack(1));

    std::vector<v3::TreeFile> index;
    const std::vector<std::string> models7{"KokoroAlbert",   "KokoroPostAlbert", "KokoroAlignment", "KokoroProsody",
                                           "KokoroNoise_v2", "KokoroVocoder",    "KokoroTail"};
    for (const std::string &model : models7) {
        const std::string prefix = v3::folderPrefix(model, "ANE");
        // The prefix decides the layout: a compiled folder gets coremldata.bin and model.mil, a
        // package gets a manifest and its Data tree.
        const bool compiled = prefix.ends_with(".mlmodelc/");
        const std::vector<std::pair<std::string, std::size_t>> parts =
            compiled ? std::vector<std::pair<std::string, std::size_t>>{{"coremldata.bin", 800},
                                                                        {"model.mil", 90'000},
                                                                        {"weights/weight.bin", 14 * kMiB}}
                     : std::vector<std::pair<std::string, std::size_t>>{
                           {"Manifest.json", 600},
                           {"Data/com.apple.CoreML/model.mlmodel", 90'000},
                           {"Data/com.apple.CoreML/weights/weight.bin", 14 * kMiB}};
        for (const auto &[file, size] : parts) {
            std::string bytes = randomBytes(size, ++seed);
            v3::TreeFile entry{"file", prefix + file, static_cast<std::int64_t>(size), std::nullopt, std::nullopt};
            // Large files carry a SHA-256 as LFS entries, small ones a git blob id, so both kinds
            // of check are exercised: the 600-byte manifest takes the second path, the 90,000-byte
            // model the first.
            if (size > 10'000)
                entry.lfs = v3::TreeFile::LFS{Digest::hex(Digest::Algorithm::sha256, bytes)};
            else
                entry.oid = gitBlobId(bytes);
            index.push_back(entry);
            // The index keeps the full prefix, while on disk its first four characters, the length
            // of "ANE/", are replaced by the base folder.
            write(root / "base" / (prefix.substr(4) + file), bytes);
            contents.push_back(std::move(bytes));
        }
    }
    write(root / "base-index-v3.json", v3::encodeTreeFiles(index));

    const std::string vocab = kokorostandins::vocabularyJSON();
    write(root / "vocab.json", vocab);
    contents.push_back(vocab);
    const nlohmann::json manifest{{"schema_version", 1},
                                  {"language", "en"},
                                  {"base",
                                   {{"repo_id", "Tallisk/kokoro-models-coreml"},
                                    {"revision", pins.baseRevision},
                                    {"directory", "ANE"},
                                    {"models", models7}}},
                                  {"files", files}};
    // Serialized once, so the digest pinned below is that of the exact bytes written.
    const std::string manifestBytes = manifest.dump();
    write(root / "manifest.json", manifestBytes);
    contents.push_back(manifestBytes);

    // The pins vouch for the manifest, and the manifest for the files it lists. The vocabulary is
    // not in that list, so its size and hash are pinned directly.
    pins.englishManifestSha256 = Digest::hex(Digest::Algorithm::sha256, manifestBytes);
    pins.englishVocabBytes = static_cast<std::int64_t>(vocab.size());
    pins.englishVocabSha256 = Digest::hex(Digest::Algorithm::sha256, vocab);
    v3::setPins(pins);
    return contents;
}

void BM_VerifyCompleteRoot(benchmark::State &state) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/kokoro-v3-assets-XXXXXX";
    const fs::path models = ::mkdtemp(pattern);
    const std::vector<std::string> contents = writeCompleteRoot(models);
    std::size_t total = 0;
    for (const auto &bytes : contents)
        total += bytes.size();
    HFClient::setOfflineMode(true);
    v3::ensure(KokoroAneVariant::english, models); // warms the page cache

    AlternatingRounds rounds;
    for (auto _ : state) {
        rounds.add(timeOf([&] { benchmark::DoNotOptimize(v3::ensure(KokoroAneVariant::english, models)); }),
                   timeOf([&] {
                       for (const auto &bytes : contents)
                           benchmark::DoNotOptimize(Digest::hex(Digest::Algorithm::sha256, bytes));
                   }));
        // Only the verification's wall time counts as the iteration; the anchor's hashing stays
        // out of the reported time.
        state.SetIterationTime(rounds.ours().back().wall);
    }
    // Decimal megabytes, as in the throughput below: 314 MB verified in a median of 0.2 s would
    // read 1570.
    state.counters["MB"] = static_cast<double>(total) / 1e6;
    state.counters["verify_s"] = rounds.oursWall().median;
    state.counters["sha256_s"] = rounds.anchorWall().median;
    AlternatingRounds::report(state, "ratio_vs_sha256", rounds.timeRatio());
    state.counters["verify_MBps"] = static_cast<double>(total) / 1e6 / rounds.oursWall().median;
    HFClient::setOfflineMode(false);
    v3::setPins(std::nullopt);
    fs::remove_all(models);
}
// Five iterations give five rounds for the medians; manual time is what makes the value passed to
// SetIterationTime count.
BENCHMARK(BM_VerifyCompleteRoot)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
