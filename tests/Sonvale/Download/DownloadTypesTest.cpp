/*
 * Checks the plain values that downloads hand to their callers: the default limits, the text and
 * payload of DownloadError, and the arithmetic that turns byte and file counts into a fraction.
 * The progress tests need no network. They invoke the progress callbacks by hand, in a chosen
 * order or from several threads, and read what reached a Reports collector. Fractions are scaled
 * by a weight, so with a weight of 0.5 a finished transfer reports 0.5 and not 1.
 */
#include "Sonvale/Download/DownloadTestSupport.hpp"
#include "Sonvale/Shared/Download/ConcurrentProgress.hpp"
#include "Sonvale/Shared/Download/DownloadConfig.hpp"
#include "Sonvale/Shared/Download/DownloadError.hpp"
#include "Sonvale/Shared/Download/ProgressReporter.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <thread>

namespace sonvale {
namespace {

TEST(DownloadConfig, DefaultLimits) {
    // Exact comparison suits the doubles below, because whole numbers of this size have an exact
    // binary form.
    const auto config = DownloadConfig::defaultConfig();
    EXPECT_EQ(config.timeout, 1800.0);
    EXPECT_EQ(config.minStallBytes, 1048576);
    EXPECT_EQ(config.stallWindow, 120.0);
    EXPECT_EQ(config.maxConcurrentFiles, 4);
}

TEST(DownloadError, MessagesOfEveryCase) {
    struct Case {
        DownloadError error;
        DownloadErrorCode code;
        const char *message;
    };
    // Texts must match byte for byte, including the typographic apostrophe U+2019. The stalled
    // rows show that the message gives whole seconds: 90.5 appears as 90s, so code that needs the
    // exact window has to read it from the error.
    const Case cases[] = {
        {DownloadError::rateLimited(429, "slow down"), DownloadErrorCode::rateLimited,
         "Hugging Face rate limit encountered: slow down"},
        {DownloadError::downloadFailed("a/b.bin", httpStatusError(404)), DownloadErrorCode::downloadFailed,
         "Failed to download a/b.bin: The operation couldn\u2019t be completed. (HTTP error 404.)"},
        {DownloadError::modelNotFound("m.mlmodelc"), DownloadErrorCode::modelNotFound,
         "Model file not found: m.mlmodelc"},
        {DownloadError::htmlErrorResponse("sub", "<html>"), DownloadErrorCode::htmlErrorResponse,
         "HuggingFace returned HTML instead of JSON for sub (rate limit or server issue): <html>"},
        {DownloadError::invalidArtifact("v.json", "empty file"), DownloadErrorCode::invalidArtifact,
         "Downloaded artifact for v.json is invalid (empty file); refusing to cache it."},
        {DownloadError::stalled("w.bin", 120.0), DownloadErrorCode::stalled,
         "Download of w.bin stalled (no meaningful progress for 120s); cancelled for retry."},
        {DownloadError::stalled("w.bin", 90.5), DownloadErrorCode::stalled,
         "Download of w.bin stalled (no meaningful progress for 90s); cancelled for retry."},
        {DownloadError::networkDisabled("fetchFile(vocab)"), DownloadErrorCode::networkDisabled,
         "Sonvale offline mode: fetchFile(vocab) blocked"},
        {DownloadError::modelMissing("Tallisk/x", {"A.mlmodelc", "B.mlmodelc"}), DownloadErrorCode::modelMissing,
         "Sonvale offline mode: required models missing for Tallisk/x: A.mlmodelc, B.mlmodelc"},
        {DownloadError::invalidResponse(), DownloadErrorCode::invalidResponse,
         "Received an invalid response from Hugging Face."},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.error.errorCode(), c.code) << c.message;
        // Compares characters; EXPECT_EQ on two C strings would compare their addresses.
        EXPECT_STREQ(c.error.what(), c.message);
        EXPECT_EQ(c.error.domain(), DownloadError::kDomain);
    }
}

TEST(DownloadError, CarriesItsPayload) {
    const auto failed = DownloadError::downloadFailed("f", httpStatusError(503));
    // The cause is carried as an exception_ptr, so the helper has to rethrow it to reach its
    // domain and code.
    testing::expectHTTPStatus(failed.underlying(), 503);
    EXPECT_EQ(DownloadError::rateLimited(503, "m").statusCode(), 503);
    EXPECT_EQ(DownloadError::invalidArtifact("p", "empty file").reason(), "empty file");
    EXPECT_EQ(DownloadError::networkDisabled("op").operation(), "op");
    EXPECT_EQ(DownloadError::modelMissing("r", {"a"}).missing(), std::vector<std::string>{"a"});
}

// Collects reports; safe to call from several threads.
struct Reports {
    std::mutex mutex;
    // The tests read this without taking the lock, so threads that report must have been joined
    // first.
    std::vector<DownloadProgress> all;
    // The handler holds a pointer to this object, which must therefore outlive each reporter using
    // it and stay where it is.
    DownloadProgressHandler handler() {
        return [this](const DownloadProgress &progress) {
            std::lock_guard lock(mutex);
            all.push_back(progress);
        };
    }
};

TEST(ProgressReporter, FractionRule) {
    struct Case {
        std::int64_t bytes;
        int files;
        std::int64_t totalBytes;
        int totalFiles;
        double weight;
        double want;
    };
    // With sizes known, bytes alone decide: 50 of 100 at weight 0.5 gives 0.25. In the last case
    // 150 of 100 bytes is capped, giving 0.5 instead of 0.75, and the finished file adds nothing
    // on top.
    for (const auto &c : {Case{50, 0, 100, 2, 1.0, 0.5}, Case{50, 0, 100, 2, 0.5, 0.25},
                          Case{999, 0, 100, 0, 0.5, 0.5}, // no files: the full weight
                          Case{0, 1, 0, 4, 1.0, 0.25},    // no sizes: whole files
                          Case{150, 1, 100, 2, 0.5, 0.5}}) {
        ProgressReporter reporter{nullptr, c.weight};
        EXPECT_DOUBLE_EQ(reporter.overallFraction(c.bytes, c.files, c.totalBytes, c.totalFiles), c.want)
            << c.bytes << "/" << c.totalBytes << " files " << c.files << "/" << c.totalFiles;
    }
}

TEST(ProgressReporter, LiveBytesCountFromTheFinishedFiles) {
    Reports reports;
    ProgressReporter reporter{reports.handler(), 0.5};
    // Without a handler the callback itself comes back empty, so it has to be tested before it is
    // called.
    EXPECT_FALSE(ProgressReporter{}.liveBytesCallback(0, 100, 0, 2));

    // 60 bytes of finished files plus 20 live ones make 80 of 100, and the weight 0.5 turns that
    // into 0.4. The live file's own size, 40, plays no part.
    reporter.liveBytesCallback(60, 100, 1, 2)(20, 40);
    reporter.liveBytesCallback(0, 0, 0, 2)(20, -1); // no sizes listed: nothing to report

    ASSERT_EQ(reports.all.size(), 1u);
    EXPECT_DOUBLE_EQ(reports.all[0].fractionCompleted, 0.4);
    EXPECT_EQ(reports.all[0].phase, DownloadPhase::downloading(1, 2));
}

TEST(ConcurrentProgress, OutOfOrderCallbacksNeverMakeTheFractionSmaller) {
    Reports reports;
    ConcurrentProgress progress(ProgressReporter{reports.handler(), 0.5}, 200, 2);
    auto first = progress.liveBytesCallback(0);
    auto second = progress.liveBytesCallback(1);
    first(80, 100);
    second(60, 100);
    first(40, 100); // a late, older count of the first file
    EXPECT_EQ(progress.fileCompleted(1, 100), 1);
    first(500, 100); // beyond its listed size: capped at the weight

    std::vector<double> fractions;
    for (const auto &report : reports.all)
        fractions.push_back(report.fractionCompleted);
    // Of 200 bytes at weight 0.5: 80 gives 0.2 and 80 + 60 gives 0.35. The late 40 would give
    // 0.25, so 0.35 is repeated. Completing the second file counts 40 + 100 = 140, again 0.35,
    // which shows that the late count did replace the 80 and only the reported fraction is held
    // up.
    EXPECT_EQ(fractions, (std::vector<double>{0.2, 0.35, 0.35, 0.35, 0.5}));
    EXPECT_EQ(reports.all.back().phase, DownloadPhase::downloading(1, 2));
}

TEST(ConcurrentProgress, WithoutSizesAdvancesByWholeFilesOnly) {
    Reports reports;
    ConcurrentProgress progress(ProgressReporter{reports.handler(), 1.0}, 0, 4);
    progress.liveBytesCallback(0)(1000, -1);
    EXPECT_TRUE(reports.all.empty());
    // Files may finish in any order and with an unknown size: two of four done gives 0.5.
    progress.fileCompleted(0, -1);
    progress.fileCompleted(2, 10);
    ASSERT_EQ(reports.all.size(), 2u);
    EXPECT_DOUBLE_EQ(reports.all[1].fractionCompleted, 0.5);
    EXPECT_EQ(reports.all[1].phase, DownloadPhase::downloading(2, 4));
}

TEST(ConcurrentProgress, ReportsStayMonotonicUnderConcurrentTransfers) {
    Reports reports;
    constexpr int kFiles = 6;
    constexpr std::int64_t kSize = 10000;
    ConcurrentProgress progress(ProgressReporter{reports.handler(), 0.5}, kFiles * kSize, kFiles);
    {
        // The jthreads join when this block ends, so no report can arrive while the checks below
        // read the list.
        std::vector<std::jthread> transfers;
        for (int file = 0; file < kFiles; ++file)
            transfers.emplace_back([&, file] {
                auto callback = progress.liveBytesCallback(file);
                // Seeding by file index repeats each thread's step sizes from run to run; only the
                // interleaving varies.
                std::mt19937 random(static_cast<unsigned>(file));
                // Steps are 1 to 700 bytes and the loop stops short of kSize, so only
                // fileCompleted brings a file to its full size.
                for (std::int64_t written = 0; written < kSize; written += 1 + random() % 700)
                    callback(written, kSize);
                progress.fileCompleted(file, kSize);
            });
    }
    ASSERT_FALSE(reports.all.empty());
    // The list keeps the order in which the handler ran. Two threads that computed fractions in
    // one order and delivered them in the other would show up here as a drop.
    for (std::size_t i = 1; i < reports.all.size(); ++i)
        ASSERT_GE(reports.all[i].fractionCompleted, reports.all[i - 1].fractionCompleted) << i;
    EXPECT_DOUBLE_EQ(reports.all.back().fractionCompleted, 0.5);
    EXPECT_EQ(reports.all.back().phase, DownloadPhase::downloading(kFiles, kFiles));
}

} // namespace
} // namespace sonvale
