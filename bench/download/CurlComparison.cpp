// Throughput of the downloader against curl, both fetching the same file from one fast loopback server
// (Python's file server, which sends from the page cache without copying the body per request): plain,
// then with the SHA-256 check (curl followed by `openssl dgst -sha256`). Each side writes a fresh file:
// the previous round's output is removed before the timer starts. Ratios are throughput ratios, ours
// over curl's, formed round by round from alternating rounds; their minimum and median are reported.
#include "Sonvale/Shared/Download/FileDownloader.hpp"
#include "platform/core/Uuid.hpp"
#include "platform/crypto/Digest.hpp"
#include "platform/net/CurlHTTPClient.hpp"
#include "support/AlternatingRounds.hpp"
#include "support/pulse/ChildProcess.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace {

using sonvale::FileDownloader;
using sonvale::bench::AlternatingRounds;
using sonvale::bench::timeOf;
using sonvale::bench::Timing;
using sonvale::platform::crypto::Digest;
using sonvale::testing::ChildProcess;
namespace fs = std::filesystem;

// 500 MiB, or 524,288,000 bytes. This is a multiple of 8, so the generator below fills the whole
// buffer.
constexpr std::size_t kServedBytes = 500u << 20;
constexpr int kRounds = 3;

// Xorshift generator with a fixed non-zero seed, so each run serves the same bytes. Only whole
// 8-byte words are written: a size of 20 would fill bytes 0 to 15 and leave the last four zero.
std::string pseudoRandomBytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint64_t state = 0x2545f4914f6cdd1dULL;
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::copy_n(reinterpret_cast<const char *>(&state), 8, bytes.data() + i);
    }
    return bytes;
}

std::string readText(const fs::path &file) {
    std::ifstream input(file);
    std::stringstream text;
    text << input.rdbuf();
    return text.str();
}

// `python3 -m http.server` on an ephemeral loopback port, serving one folder.
class PythonFileServer {
public:
    // Port 0 lets the system pick a free port, which can then be learned only from the server's
    // own announcement. `-u` turns off Python's output buffering, so that line reaches the log at
    // once. The log lies beside the served folder, not in it.
    explicit PythonFileServer(const fs::path &folder)
        : log_(folder.parent_path() / "server.log"), process_({"/usr/bin/python3", "-u", "-m", "http.server", "0",
                                                               "--bind", "127.0.0.1", "--directory", folder.string()},
                                                              ChildProcess::Options{{}, log_, "/dev/null"}) {
        const std::regex announced("port ([0-9]+)");
        // Polls the log up to 500 times, 10 ms apart, so startup gets about 5 seconds before the
        // constructor throws.
        for (int attempt = 0; attempt < 500 && port_.empty(); ++attempt) {
            std::smatch match;
            const std::string text = readText(log_);
            if (std::regex_search(text, match, announced))
                port_ = match[1];
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (port_.empty())
            throw std::runtime_error("python3 -m http.server did not announce its port");
    }
    std::string url(const std::string &name) const { return "http://127.0.0.1:" + port_ + "/" + name; }

private:
    // Must stay declared before `process_`, whose initializer reads it; members are initialized in
    // declaration order.
    fs::path log_;
    ChildProcess process_;
    std::string port_;
};

void runToCompletion(const std::vector<std::string> &arguments, const fs::path &standardOutput = "/dev/null") {
    ChildProcess process(arguments, ChildProcess::Options{{}, standardOutput, "/dev/null"});
    // A non-zero exit throws, so a failed command ends the run instead of counting as a quick
    // round.
    if (process.waitForExit(std::chrono::minutes(5)) != 0)
        throw std::runtime_error(arguments.front() + " failed");
}

class CurlComparison {
public:
    // The temporary stream closes at the end of its statement, so the file is complete before the
    // server starts. The digest is taken from the bytes in memory, once and outside the timed
    // rounds.
    CurlComparison() : folder_(fs::temp_directory_path() / sonvale::platform::Uuid::random().string()) {
        fs::create_directories(folder_ / "served");
        const std::string content = pseudoRandomBytes(kServedBytes);
        std::ofstream(folder_ / "served" / "weights.bin", std::ios::binary).write(content.data(), content.size());
        digest_ = Digest::hex(Digest::Algorithm::sha256, content);
        server_.emplace(folder_ / "served");
    }
    ~CurlComparison() {
        // The server goes first because its log and its served file both lie in the folder removed
        // next. The `error_code` overload keeps a failed removal from throwing out of the
        // destructor.
        server_.reset();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // With the digest, the time is the sum of two processes run one after the other, including the
    // start of each.
    Timing curl(bool withDigest) {
        const fs::path output = folder_ / "curl.bin";
        fs::remove(output);
        return timeOf([&] {
            runToCompletion({"curl", "-s", "-o", output.string(), server_->url("weights.bin")});
            if (withDigest)
                runToCompletion({"openssl", "dgst", "-sha256", output.string()});
        });
    }

    Timing ours(bool withDigest) {
        const fs::path partial = folder_ / "ours.partial";
        // Without this, a later round could find the earlier bytes and have less to fetch.
        // Removing a missing file is no error, so the first round passes too.
        fs::remove(partial);
        FileDownloader::Options options;
        options.partialFile = partial;
        // One client serves all the rounds of this object, passed by pointer, so it has to outlive
        // the call.
        options.session = &session_;
        if (withDigest)
            options.contentID = sonvale::RemoteFile::ContentID::lfsSHA256(digest_);
        sonvale::platform::net::HTTPRequest request;
        request.url = server_->url("weights.bin");
        request.timeout = 60;
        // Options and request are built before the timer, which covers the download call alone.
        return timeOf([&] {
            FileDownloader::download(request, "weights.bin", static_cast<std::int64_t>(kServedBytes), options);
        });
    }

private:
    fs::path folder_;
    std::string digest_;
    // Optional so that the constructor can start it after the file is written and the destructor
    // can end it before the folder goes.
    std::optional<PythonFileServer> server_;
    sonvale::platform::net::CurlHTTPClient session_;
};

void BM_DownloadAgainstCurl(benchmark::State &state) {
    for (auto _ : state) {
        CurlComparison comparison;
        // The two sides share one server and one file, and the plain rounds finish before the
        // checked ones begin.
        const auto plain = AlternatingRounds::run(
            kRounds, [&] { return comparison.ours(false); }, [&] { return comparison.curl(false); });
        const auto checked = AlternatingRounds::run(
            kRounds, [&] { return comparison.ours(true); }, [&] { return comparison.curl(true); });
        // Decimal megabytes over the fastest plain round: 524.288 MB in 0.5 s gives about 1049.
        // The checked rounds appear only as a ratio.
        state.counters["oursMBps"] = static_cast<double>(kServedBytes) / 1e6 / plain.oursWall().minimum;
        state.counters["curlMBps"] = static_cast<double>(kServedBytes) / 1e6 / plain.anchorWall().minimum;
        AlternatingRounds::report(state, "vsCurl", plain.speedRatio());
        AlternatingRounds::report(state, "withSHA256vsCurl", checked.speedRatio());
    }
}
// One iteration is enough, as the body repeats its own rounds. Its time also includes creating the
// file and starting the server, so the counters hold the result.
BENCHMARK(BM_DownloadAgainstCurl)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace
