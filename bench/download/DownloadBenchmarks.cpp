// Loopback throughput of the resumable downloader, and a check that an interrupted download resumed
// by a fresh call ends byte-identical to the served file.
#include "Sonvale/Shared/Download/FileDownloader.hpp"
#include "platform/core/Uuid.hpp"
#include "platform/crypto/Digest.hpp"
#include "platform/net/CurlHTTPClient.hpp"
#include "support/hub/HubTestServer.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>

namespace {

using sonvale::FileDownloader;
using sonvale::platform::crypto::Digest;
using sonvale::testing::HubTestServer;
namespace fs = std::filesystem;

// 200 MiB, or 209,715,200 bytes.
constexpr std::size_t kFileSize = 200u << 20;

// Built on the first call and then shared by the benchmarks and the server's handler. The
// benchmarks call it, directly or through `servedDigest`, before their loops so that generation
// isn't timed.
const std::string &servedContent() {
    static const std::string content = [] {
        std::string bytes(kFileSize, '\0');
        std::uint64_t state = 0x9e3779b97f4a7c15ULL;
        for (std::size_t i = 0; i < bytes.size(); i += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            // Writes the low byte first whatever the machine's byte order; the second bound on `j`
            // cuts the last word short if the size isn't a multiple of 8.
            for (std::size_t j = 0; j < 8 && i + j < bytes.size(); ++j)
                bytes[i + j] = static_cast<char>(state >> (8 * j));
        }
        return bytes;
    }();
    return content;
}

const std::string &servedDigest() {
    static const std::string digest = Digest::hex(Digest::Algorithm::sha256, servedContent());
    return digest;
}

// The hub on loopback and a scratch partial file, both gone when it ends.
class LoopbackHub {
public:
    LoopbackHub()
        : server_(
              [](const sonvale::testing::RecordedRequest &request) {
                  // The tag is the same in each response, so a resuming call meets the one the
                  // interrupted call saw.
                  return HubTestServer::serveContent(request, servedContent(), {{"ETag", "\"bench\""}});
              },
              HubTestServer::Limits{100000, std::chrono::seconds(3600)}),
          partial_(fs::temp_directory_path() / (sonvale::platform::Uuid::random().string() + ".partial")) {}
    ~LoopbackHub() {
        std::error_code ignored;
        fs::remove(partial_, ignored);
        // A sibling file named after the partial file plus `.etag` is removed as well; errors are
        // ignored so that the destructor can't throw.
        fs::remove(fs::path(partial_.string() + ".etag"), ignored);
    }

    // Each call uses the same `partial_`, so it can continue from what an earlier call left there
    // unless `clear` ran in between. With the default arguments it runs without progress reports
    // or cancellation.
    fs::path download(const sonvale::ByteCallback &onProgress = {},
                      const sonvale::platform::CancellationToken &cancellation = {}) {
        FileDownloader::Options options;
        options.partialFile = partial_;
        options.session = &session_;
        options.onProgress = onProgress;
        options.cancellation = cancellation;
        sonvale::platform::net::HTTPRequest request;
        request.url = server_.url("/org/repo/resolve/main/weights.bin");
        request.timeout = 60;
        return FileDownloader::download(request, "weights.bin", static_cast<std::int64_t>(kFileSize), options);
    }
    // The bytes a call cancelled after half the file left in the partial file.
    std::uint64_t interruptHalfWay() {
        sonvale::platform::CancellationSource interruption;
        try {
            download(
                [&](std::int64_t written, std::int64_t) {
                    // Cancels at the first report of at least 104,857,600 bytes. Reports come in
                    // steps, so the amount kept needn't be exactly half; the caller uses the size
                    // read from disk.
                    if (written >= static_cast<std::int64_t>(kFileSize / 2))
                        interruption.cancel();
                },
                interruption.token());
        } catch (const sonvale::platform::CancellationError &) {
            return fs::file_size(partial_);
        }
        // Reached when the download finished without being cancelled; the caller takes 0 as a
        // failed interruption.
        return 0;
    }
    // Empty when there was no request or the last one had no Range header, which is how a download
    // from the start shows up.
    std::string lastRange() const {
        const auto requests = server_.requests();
        return requests.empty() ? "" : requests.back().headers.value("Range").value_or("");
    }
    void clear() {
        std::error_code ignored;
        fs::remove(partial_, ignored);
    }

private:
    // Declared before the client, so it is destroyed after it and outlives the client's use of it.
    HubTestServer server_;
    sonvale::platform::net::CurlHTTPClient session_;
    fs::path partial_;
};

void BM_LoopbackDownload(benchmark::State &state) {
    // Without this, the first request would pay for generating the content within the timed loop.
    servedContent();
    LoopbackHub hub;
    for (auto _ : state) {
        state.PauseTiming();
        hub.clear();
        state.ResumeTiming();
        benchmark::DoNotOptimize(hub.download());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_LoopbackDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Cancels the first call half-way, then lets a second call finish from the partial file.
void BM_InterruptedThenResumed(benchmark::State &state) {
    // Generates the content and hashes it up front, so neither falls into the timed part.
    servedDigest();
    LoopbackHub hub;
    for (auto _ : state) {
        state.PauseTiming();
        hub.clear();
        state.ResumeTiming();
        // The timed part is both calls together: the one cut short and the one that completes the
        // file.
        const std::uint64_t kept = hub.interruptHalfWay();
        const auto file = hub.download();
        state.PauseTiming();
        // The request must start exactly where the partial file ended: with 104,857,600 bytes
        // kept, the header has to read `bytes=104857600-`. A full second download would also give
        // the right file, so the digest alone couldn't show a resume.
        if (kept == 0 || hub.lastRange() != "bytes=" + std::to_string(kept) + "-") {
            state.SkipWithError("the second call did not resume from the interrupted one");
            // `SkipWithError` doesn't leave the loop by itself, hence the return.
            return;
        }
        // Hashes the file on disk with timing paused; a gap or overlap at the joint would change
        // the digest.
        if (Digest::fileHex(Digest::Algorithm::sha256, file) != servedDigest()) {
            state.SkipWithError("the resumed file differs from the served one");
            return;
        }
        // In units of 2^20 bytes, so half the file shows as 100. Each iteration overwrites it,
        // leaving the last one's value.
        state.counters["resumedAtMB"] = static_cast<double>(kept) / (1 << 20);
        state.ResumeTiming();
    }
    // Counts the file once per iteration, since the second call adds only what the first left out.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_InterruptedThenResumed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
