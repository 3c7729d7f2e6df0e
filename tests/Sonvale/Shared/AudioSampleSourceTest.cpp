/*
 * Checks that samples can be read by offset and count from an in-memory array or from a raw float
 * file on disk, with the same results from both. The larger part drives a factory that converts an
 * audio file to mono at a requested rate and writes a temporary file, which the returned source
 * reads until cleanup deletes it. Tests on the shared fixture run with TMPDIR pointed at a private
 * folder, so inputs and leftovers land together and a failed conversion can be judged by counting
 * directory entries. Two small tests at the end cover the error's description and the capture
 * sides as set keys.
 */
#include "Sonvale/Shared/ArrayAudioSampleSource.hpp"
#include "Sonvale/Shared/AudioSource.hpp"
#include "Sonvale/Shared/AudioSourceError.hpp"
#include "Sonvale/Shared/AudioSourceFactory.hpp"
#include "Sonvale/Shared/DiskBackedAudioSampleSource.hpp"

#include "support/AudioFixtures.hpp"
#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <optional>
#include <unordered_set>

namespace sonvale {
namespace {

using testing::TemporaryDirectory;

std::vector<float> firstTen() {
    std::vector<float> samples(10);
    std::iota(samples.begin(), samples.end(), 0.0f);
    return samples;
}

// Points the temporary directory at a folder of the test's own, so leftovers can be counted.
class TemporaryDirectoryOverride {
public:
    explicit TemporaryDirectoryOverride(const std::filesystem::path &path) {
        // The old value is copied into a string, because the pointer from getenv may stop being
        // valid once setenv changes the variable.
        if (const char *old = std::getenv("TMPDIR"))
            previous_ = old;
        setenv("TMPDIR", path.c_str(), 1);
    }
    ~TemporaryDirectoryOverride() {
        // A variable that was unset before must be removed again: setting it to an empty string
        // would leave a different environment for later tests.
        if (previous_)
            setenv("TMPDIR", previous_->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    std::optional<std::string> previous_;
};

// Counts direct entries only, without descending into subfolders; the empty braces make the end
// iterator.
std::size_t entriesIn(const std::filesystem::path &dir) {
    return std::distance(std::filesystem::directory_iterator(dir), {});
}

std::vector<float> allSamples(const AudioSampleSource &source) {
    std::vector<float> samples(static_cast<std::size_t>(source.sampleCount()));
    source.copySamples(samples.data(), 0, source.sampleCount());
    return samples;
}

class SampleSources : public ::testing::Test {
protected:
    // Declaration order matters: the override reads dir.path(), so the directory must be built
    // first. Destruction runs in reverse, which restores TMPDIR before the directory object goes
    // away.
    TemporaryDirectory dir;
    TemporaryDirectoryOverride tmpdir{dir.path()};
    AudioSourceFactory factory;
};

TEST_F(SampleSources, BothKindsCopyTheSameClampedRanges) {
    const auto samples = firstTen();
    {
        // The inner block closes the stream, so the bytes have left its buffer before the file is
        // opened for reading.
        std::ofstream raw(dir / "ten.raw", std::ios::binary);
        raw.write(reinterpret_cast<const char *>(samples.data()), samples.size() * sizeof(float));
    }
    const ArrayAudioSampleSource array(samples);
    const auto disk = DiskBackedAudioSampleSource::open(dir / "ten.raw");
    struct Case {
        std::int64_t offset, count;
        std::vector<float> want; // destination of five slots, initially all -1
    };
    // A negative offset is moved to 0 without shortening the count: {-5, 3} still gives 0, 1, 2. A
    // count past the end is cut, so {8, 5} gives two samples. The INT64_MAX rows would overflow if
    // offset and count were simply added.
    const Case cases[] = {
        {-5, 3, {0, 1, 2, -1, -1}},           {8, 5, {8, 9, -1, -1, -1}},          {10, 3, {-1, -1, -1, -1, -1}},
        {2, 0, {-1, -1, -1, -1, -1}},         {2, -4, {-1, -1, -1, -1, -1}},       {3, 2, {3, 4, -1, -1, -1}},
        {INT64_MAX, 5, {-1, -1, -1, -1, -1}}, {9, INT64_MAX, {9, -1, -1, -1, -1}},
    };
    // The casts give both pointers one common type, which the braced list needs for its element
    // type to be deduced.
    for (const AudioSampleSource *source :
         {static_cast<const AudioSampleSource *>(&array), static_cast<const AudioSampleSource *>(&disk)}) {
        EXPECT_EQ(source->sampleCount(), 10);
        for (const auto &test : cases) {
            std::vector<float> destination(5, -1);
            source->copySamples(destination.data(), test.offset, test.count);
            EXPECT_EQ(destination, test.want) << test.offset << ", " << test.count;
        }
    }
    const ArrayAudioSampleSource empty({});
    std::vector<float> untouched(2, -1);
    empty.copySamples(untouched.data(), 0, 2);
    EXPECT_EQ(untouched, (std::vector<float>{-1, -1}));
}

TEST_F(SampleSources, DiskBackedSourceHoldsTheFileConvertedToMonoAtTheRequestedRate) {
    testing::LogCapture log;
    const auto left = testing::sineWave(440, 44100, 44100);
    const auto right = testing::sineWave(440, 44100, 44100, 0.25f);
    testing::writeFloatWav(dir / "stereo.wav", 44100, 2, testing::interleave({left, right}));

    const auto made = factory.makeDiskBackedSource(dir / "stereo.wav", 16000);
    const auto &source = made.source;
    // One second of input gives about 16000 samples; the tolerance of 2 leaves room for rounding
    // at the ends of the resampling.
    EXPECT_NEAR(double(source.sampleCount()), 16000, 2);
    // The temporary file is bare 4-byte floats without a header, so its size alone fixes the
    // sample count.
    EXPECT_EQ(source.sampleCount(), std::int64_t(std::filesystem::file_size(source.fileURL()) / 4));
    EXPECT_GE(made.loadDuration, 0.0);
    const std::string name = source.fileURL().filename().string();
    EXPECT_EQ(source.fileURL().parent_path(), dir.path());
    EXPECT_EQ(name.rfind("sonvale-streaming-", 0), 0u);
    // The prefix has 18 characters and the extension 4, which leaves 36 for the part that tells
    // one file from another: 58 in total.
    EXPECT_EQ(name.size(), std::string("sonvale-streaming-").size() + 36 + 4);
    EXPECT_EQ(name.substr(name.size() - 4), ".raw");

    // Mono is the mean of the two channels: a tone of amplitude 0.375.
    const auto samples = allSamples(source);
    // The right channel has amplitude 0.25, so a mean of 0.375 corresponds to 0.5 on the left.
    const auto reference = testing::sineWave(440, 16000, samples.size(), 0.375f);
    // The first 500 samples and the last 500 are left out, since a resampler lacks neighbours
    // there. A step of 331 samples is 9.1025 periods of the tone, so successive checks fall on
    // different phases.
    for (std::size_t i = 500; i < samples.size() - 500; i += 331)
        EXPECT_NEAR(samples[i], reference[i], 0.01) << i;

    EXPECT_TRUE(log.contains("Streaming conversion 44100.0Hz×2ch → 16000.0Hz×1ch"));
    EXPECT_TRUE(log.contains("Streaming audio temp file size=" + std::to_string(source.sampleCount() * 4) + " bytes"));
    EXPECT_TRUE(log.contains("Streaming audio total samples=" + std::to_string(source.sampleCount())));

    // The copy refers to the same file rather than to one of its own, so cleaning up through
    // either object removes it for both. The path stays readable from the source afterwards.
    const auto copy = source;
    source.cleanup();
    EXPECT_FALSE(std::filesystem::exists(source.fileURL()));
    copy.cleanup(); // already gone: nothing happens
}

TEST_F(SampleSources, EachSourceGetsItsOwnTemporaryFile) {
    testing::writeFloatWav(dir / "a.wav", 16000, 1, testing::sineWave(100, 16000, 1600));
    const auto first = factory.makeDiskBackedSource(dir / "a.wav", 16000);
    const auto second = factory.makeDiskBackedSource(dir / "a.wav", 16000);
    // The same input converted twice must not share a path, or cleaning up one source would delete
    // the other's samples.
    EXPECT_NE(first.source.fileURL(), second.source.fileURL());
    EXPECT_EQ(allSamples(first.source), allSamples(second.source));
    EXPECT_EQ(first.source.sampleCount(), 1600);
    first.source.cleanup();
    second.source.cleanup();

    testing::writeFloatWav(dir / "empty.wav", 16000, 1, {});
    // A file without samples is valid input: it gives a source of length 0, not an error.
    const auto empty = factory.makeDiskBackedSource(dir / "empty.wav", 16000);
    EXPECT_EQ(empty.source.sampleCount(), 0);
    empty.source.cleanup();
}

TEST_F(SampleSources, FilesThatCannotBeOpenedFailWithTheWrappedDescription) {
    testing::LogCapture log;
    // The unnamed stream is destroyed at the end of this statement, so the text is on disk before
    // the loop tries to open the file.
    std::ofstream(dir / "notes.txt") << "plain text";
    for (const auto &path : {dir / "missing.wav", dir / "notes.txt"}) {
        try {
            factory.makeDiskBackedSource(path, 16000);
            // Reached only when the call above returns normally; the failure is recorded and the
            // loop goes on to the next path.
            ADD_FAILURE() << path;
        } catch (const AudioSourceError &error) {
            EXPECT_EQ(error.message().rfind("Streaming audio source creation failed: ", 0), 0u) << error.message();
            // message() carries the bare text and what() puts the general prefix before it, so the
            // two differ by exactly that prefix.
            EXPECT_EQ(std::string(error.what()), "Processing failed: " + error.message());
            EXPECT_TRUE(log.contains(error.message()));
        }
    }
    EXPECT_EQ(entriesIn(dir.path()), 1u); // notes.txt alone
}

TEST_F(SampleSources, UnusableTargetRatesFailBeforeAnyTemporaryFileExists) {
    testing::writeFloatWav(dir / "a.wav", 16000, 1, testing::sineWave(100, 16000, 160));
    // Besides zero and a negative rate, two billion is refused although it fits in an int, so
    // there is an upper bound as well as a lower one.
    for (int rate : {0, -16000, 2'000'000'000}) {
        try {
            factory.makeDiskBackedSource(dir / "a.wav", rate);
            ADD_FAILURE() << rate;
        } catch (const AudioSourceError &error) {
            // The message stands without the "Streaming audio source creation failed" wrapper that
            // unreadable files get.
            EXPECT_EQ(error.message(), "Invalid target sample rate " + std::to_string(rate) + " Hz");
        }
    }
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

TEST_F(SampleSources, AFileWhoseRateIsTooLowIsRefusedBeforeAnyTemporaryFileExists) {
    // 32 KB claiming 1 Hz: four and a half hours, a gigabyte once converted to 16 kHz.
    testing::writeFloatWav(dir / "one-hertz.wav", 1, 1, std::vector<float>(8000, 0.5f));
    try {
        factory.makeDiskBackedSource(dir / "one-hertz.wav", 16000);
        ADD_FAILURE() << "a 1 Hz file was converted";
    } catch (const AudioSourceError &error) {
        // Here it is the input's own rate that is refused; the target of 16000 Hz is one that
        // other tests use successfully.
        EXPECT_EQ(error.message(), "The audio's sample rate of 1 Hz is too low: at least 1000 Hz is needed");
    }
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

// Linux lists the mappings of the process in this file, with the path of the backing file on the
// line, so a substring search is enough. If the list can't be opened, the loop reads nothing and
// the result is false.
bool mappedIntoThisProcess(const std::filesystem::path &file) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(file.string()) != std::string::npos)
            return true;
    return false;
}

TEST_F(SampleSources, ADiskBackedSourceReadsTheFileWithoutHoldingItInMemory) {
    // Mapped, every page read would stay in the process: a ten-hour recording held 2.3 GB this way.
    std::vector<float> samples(1 << 18);
    // Whole numbers up to 2^24 are exact in a float, so all 2^18 values are distinct and can be
    // compared for equality.
    std::iota(samples.begin(), samples.end(), 0.0f);
    {
        std::ofstream raw(dir / "long.raw", std::ios::binary);
        raw.write(reinterpret_cast<const char *>(samples.data()), samples.size() * sizeof(float));
    }
    const auto source = DiskBackedAudioSampleSource::open(dir / "long.raw");
    EXPECT_EQ(allSamples(source), samples);
    // Checked after a full read, so a mapping made lazily on first use and then kept would show up
    // too.
    EXPECT_FALSE(mappedIntoThisProcess(dir / "long.raw"));

    // A file cut short behind the source's back is a failure, never samples left unwritten.
    std::filesystem::resize_file(dir / "long.raw", 400);
    // 400 bytes hold 100 floats, while 200 are requested. The source had 2^18 samples when it was
    // opened, so the request lies within that count and has to hit the early end of the file.
    std::vector<float> destination(200);
    EXPECT_THROW(source.copySamples(destination.data(), 0, 200), std::system_error);
}

TEST_F(SampleSources, AFailureWhileWritingRemovesTheTemporaryFile) {
    testing::LogCapture log;
    testing::writeFloatWav(dir / "long.wav", 16000, 1, testing::sineWave(100, 16000, 64000));
    // A file-size limit makes the writes fail part-way, as a full disk would.
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write return an error that the code under test can handle.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    // The conversion needs 64000 × 4 = 256000 bytes, so it stops part-way. Only the soft limit is
    // lowered: an unprivileged process couldn't raise a lowered hard limit again. The input was
    // written before this point because the limit applies to it too.
    small.rlim_cur = 100000;
    setrlimit(RLIMIT_FSIZE, &small);
    // The outcome is stored and judged later, so no fatal assertion can leave the test while the
    // limit and the signal handler are still changed.
    std::optional<std::string> failure;
    try {
        // If the conversion unexpectedly succeeds, its file is removed and the missing failure is
        // reported below.
        factory.makeDiskBackedSource(dir / "long.wav", 16000).source.cleanup();
    } catch (const AudioSourceError &error) {
        failure = error.message();
    }
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    // Fatal on purpose, because the next line dereferences the optional.
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->rfind("Streaming audio source creation failed: ", 0), 0u) << *failure;
    EXPECT_TRUE(log.containsFragment("Streaming conversion failed before file mapping: "));
    EXPECT_EQ(entriesIn(dir.path()), 1u); // long.wav alone
}

TEST(AudioSourceError, DescribesTheMessage) {
    EXPECT_STREQ(AudioSourceError::processingFailed("x").what(), "Processing failed: x");
}

TEST(AudioSource, NamesTheTwoCaptureSides) {
    // The microphone is listed twice and must collapse into one entry, which shows that equal
    // values hash and compare alike.
    const std::unordered_set<AudioSource> sides{AudioSource::microphone, AudioSource::system, AudioSource::microphone};
    EXPECT_EQ(sides.size(), 2u);
}

} // namespace
} // namespace sonvale
