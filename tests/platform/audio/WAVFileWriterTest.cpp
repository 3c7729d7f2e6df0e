/*
 * Checks that WAVFileWriter keeps a valid 16-bit WAV file on disk while it is still writing, and
 * that it replaces an earlier file only as a whole. Results are read back in two ways: from the
 * raw header bytes and by decoding through AudioFile. With Placement::immediately the new file has
 * its name from construction on, whereas with Placement::whenKept the path keeps its earlier
 * content until keepTogether is called, and a writer destroyed before that leaves nothing behind.
 * Tests that kill the process or limit its file size do so in a forked child, which reports
 * through its exit status.
 */
#include "platform/audio/WAVFileWriter.hpp"
#include "platform/audio/AudioError.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"

#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>
#include <string>

namespace sonvale::platform::audio {
namespace {

using testing::TemporaryDirectory;

std::vector<unsigned char> bytesOf(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Copies four bytes in the host's byte order, which matches WAV's little-endian fields on a
// little-endian machine. The caller must make sure that the offset leaves four bytes.
std::uint32_t field(const std::vector<unsigned char> &bytes, std::size_t offset) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

// The data chunk's declared size, found by walking the chunks as any reader would.
std::uint32_t declaredDataBytes(const std::vector<unsigned char> &bytes) {
    // The first twelve bytes are the RIFF tag, the overall size and the WAVE tag; the chunks start
    // after them.
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::uint32_t size = field(bytes, at + 4);
        if (std::memcmp(bytes.data() + at, "data", 4) == 0)
            return size;
        // A chunk of odd size is followed by a padding byte that its size does not count, so a
        // 5-byte chunk takes up 8 + 5 + 1 bytes.
        at += 8 + size + (size & 1);
    }
    // Stands for a file without a data chunk, and differs from every size the tests expect,
    // including 0 for an empty recording.
    return 0xFFFFFFFF;
}

// Counts the frames that really decode rather than trusting the length in the header, so a header
// that promises too much is noticed.
std::int64_t framesReadBack(const std::filesystem::path &path) {
    AudioFile file(path);
    auto buffer = AudioPCMBuffer::make(file.processingFormat(), 4096);
    std::int64_t frames = 0;
    do {
        file.read(*buffer, 4096);
        frames += buffer->frameLength();
    } while (buffer->frameLength() > 0);
    return frames;
}

// The block is mono at 16 kHz, so writers given one must have a single channel to accept it.
AudioPCMBuffer floatBlock(std::uint32_t frames, float value) {
    auto buffer = AudioPCMBuffer::make(AudioFormat::float32(16000, 1), frames);
    buffer->setFrameLength(frames);
    std::fill_n(buffer->floatChannelData(0), frames, value);
    return std::move(*buffer);
}

TEST(WAVFileWriter, HeaderCountsEveryAppendWhileTheFileIsOpen) {
    TemporaryDirectory dir;
    std::ofstream(dir / "track.wav") << "an older file that must be replaced";
    WAVFileWriter writer(dir / "track.wav", 16000, 1);
    for (int append = 1; append <= 3; ++append) {
        writer.write(floatBlock(1000, 0.25f));
        const auto bytes = bytesOf(dir / "track.wav");
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
        // The RIFF size leaves out its own eight leading bytes. It is read while the writer is
        // still open, so each write must have updated the header before returning.
        EXPECT_EQ(field(bytes, 4), bytes.size() - 8) << append;
        EXPECT_EQ(declaredDataBytes(bytes), 2000u * append) << append;
        EXPECT_EQ(framesReadBack(dir / "track.wav"), 1000 * append);
    }
    EXPECT_EQ(writer.length(), 3000);
}

TEST(WAVFileWriter, StoresFloatAndIntegerBuffersAsSixteenBitSamples) {
    TemporaryDirectory dir;
    {
        // The inner scope destroys the writer, and so closes the file, before the bytes are read.
        WAVFileWriter writer(dir / "a.wav", 22050, 1);
        auto values = AudioPCMBuffer::make(AudioFormat::float32(22050, 1), 4);
        values->setFrameLength(4);
        // The last two values lie outside the range of -1 to 1 and must end at the limits of a
        // 16-bit sample.
        const float samples[] = {0.5f, -0.5f, 3.0f, -3.0f};
        std::copy(std::begin(samples), std::end(samples), values->floatChannelData(0));
        writer.write(*values);
        // This buffer has another sample rate and sample kind than the writer. Its samples must
        // still be stored unchanged, and the header checked below keeps the writer's 22050 Hz.
        auto integers = AudioPCMBuffer::make(AudioFormat{48000, 1, CommonFormat::int16, true}, 2);
        integers->setFrameLength(2);
        integers->int16ChannelData(0)[0] = 1234;
        integers->int16ChannelData(0)[1] = -32768;
        writer.write(*integers);
    }
    const auto bytes = bytesOf(dir / "a.wav");
    EXPECT_EQ(field(bytes, 24), 22050u);
    std::int16_t stored[6];
    // Six samples were written, four from floats and two from integers. Taking them from the end
    // of the file makes the check independent of the header's length.
    std::memcpy(stored, bytes.data() + bytes.size() - sizeof stored, sizeof stored);
    EXPECT_NEAR(stored[0], 16383, 1);
    EXPECT_NEAR(stored[1], -16383, 1);
    EXPECT_EQ(stored[2], 32767); // clipped rather than wrapped
    EXPECT_LE(stored[3], -32767);
    EXPECT_EQ(stored[4], 1234);
    EXPECT_EQ(stored[5], -32768);
}

TEST(WAVFileWriter, WritesNonFiniteSamplesAsSilence) {
    TemporaryDirectory dir;
    {
        WAVFileWriter writer(dir / "a.wav", 16000, 1);
        auto values = AudioPCMBuffer::make(AudioFormat::float32(16000, 1), 4);
        values->setFrameLength(4);
        // Infinity must become 0 and not full scale, unlike a finite value such as 3.0, which is
        // clipped. The final 0.5 shows that a valid sample after them is still stored.
        const float samples[] = {NAN, INFINITY, -INFINITY, 0.5f};
        std::copy(std::begin(samples), std::end(samples), values->floatChannelData(0));
        writer.write(*values);
    }
    const auto bytes = bytesOf(dir / "a.wav");
    std::int16_t stored[4];
    std::memcpy(stored, bytes.data() + bytes.size() - sizeof stored, sizeof stored);
    EXPECT_EQ(stored[0], 0);
    EXPECT_EQ(stored[1], 0);
    EXPECT_EQ(stored[2], 0);
    EXPECT_NEAR(stored[3], 16383, 1);
}

// Runs `work` in a child process that ends as it ends (or is killed), and waits for it.
int inChild(const std::function<void()> &work) {
    const pid_t child = fork();
    if (child == 0) {
        work();
        // Leaving here keeps the child from returning into the test, where its copy of the
        // TemporaryDirectory would be destroyed and take the parent's folder with it.
        _exit(0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return status;
}

// Holds for mono files only, as it counts two bytes per frame: 1600 frames must declare 3200 data
// bytes. The overall size, the data size and the decoded frames are checked separately because
// each can be wrong alone.
void expectConsistentHeader(const std::filesystem::path &path, std::uint32_t frames) {
    const auto bytes = bytesOf(path);
    EXPECT_EQ(field(bytes, 4), bytes.size() - 8) << path;
    EXPECT_EQ(declaredDataBytes(bytes), frames * 2) << path;
    EXPECT_EQ(framesReadBack(path), frames) << path;
}

TEST(WAVFileWriter, AProcessKilledAtAnyMomentLeavesAValidFile) {
    TemporaryDirectory dir;
    // With no blocks the process dies right after the constructor, so a complete header must be on
    // disk by then. Five blocks make 8000 frames. SIGKILL cannot be caught, so no destructor or
    // handler gets to repair the file.
    for (const int blocks : {0, 5}) {
        const auto path = dir / ("killed-" + std::to_string(blocks) + ".wav");
        const int status = inChild([&] {
            WAVFileWriter writer(path, 16000, 1);
            for (int i = 0; i < blocks; ++i)
                writer.write(floatBlock(1600, 0.1f));
            ::kill(::getpid(), SIGKILL);
        });
        // Rules out a child that ended in some other way, such as by an uncaught exception, before
        // its file is judged.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        expectConsistentHeader(path, static_cast<std::uint32_t>(blocks) * 1600);
    }
}

// The names in the folder that are not in `expected` (hidden files left beside the recording).
std::vector<std::string> namesBesides(const std::filesystem::path &folder, const std::vector<std::string> &expected) {
    std::vector<std::string> others;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        if (std::find(expected.begin(), expected.end(), entry.path().filename().string()) == expected.end())
            others.push_back(entry.path().filename().string());
    return others;
}

TEST(WAVFileWriter, AFullDiskEndsTheFileWithAHeaderThatMatchesItsData) {
    // A file size limit stands in for the full disk: writes past it fail as they would there.
    TemporaryDirectory dir;
    constexpr rlim_t kLimit = 44 + 3000; // the header and 1500 frames
    for (const auto placement : {WAVFileWriter::Placement::immediately, WAVFileWriter::Placement::whenKept}) {
        // A file that waits to be kept is trimmed where it is, never the earlier file at its path; and
        // once it has failed it is not kept: the short file would replace the whole earlier one.
        const bool waits = placement == WAVFileWriter::Placement::whenKept;
        const auto path = dir / (waits ? "kept.wav" : "full.wav");
        std::ofstream(path) << "an earlier meeting";
        const int status = inChild([&] {
            ::signal(SIGXFSZ, SIG_IGN);
            // Going over this limit raises SIGXFSZ, which would end the process; since it is
            // ignored, the write fails with an error instead. The limit cannot be raised again
            // without privileges, which is one more reason to set it only in the child.
            const rlimit limit{kLimit, kLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            int failures = 0;
            std::string refusal;
            {
                WAVFileWriter writer(path, 16000, 1, placement);
                // A block takes 2002 bytes. The first fits, the second has room for only 998 bytes
                // or 499 frames, which makes 1500 in all, and the last two meet a writer that has
                // already failed. That gives three failures.
                for (int i = 0; i < 4; ++i) {
                    try {
                        writer.write(floatBlock(1001, 0.1f));
                    } catch (const AudioError &) {
                        ++failures;
                    }
                }
                // A file under its final name must be trimmed to exactly the limit. For a waiting
                // one the path still holds the earlier text, which is 18 bytes long.
                if (bytesOf(path).size() != (writer.isKept() ? kLimit : 18))
                    _exit(20);
                WAVFileWriter *const kept[] = {&writer};
                try {
                    WAVFileWriter::keepTogether(kept);
                } catch (const AudioError &error) {
                    refusal = error.what();
                }
            }
            // Keeping a waiting file that has failed must throw the write error, while a file that
            // already has its name is accepted without complaint.
            const bool refusedAsItShould =
                waits ? refusal.starts_with("Couldn't write to WAV file " + path.string() + ": ") : refusal.empty();
            if (!refusedAsItShould)
                _exit(30);
            // Failed expectations in the child would not reach the parent's test result, so each
            // outcome has its own exit code: 20 and 30 for the checks above, and 10 to 14 for a
            // wrong number of failures.
            _exit(failures == 3 ? 0 : 10 + failures); // the first failure closes the file for good
        });
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        if (waits) {
            const auto earlier = bytesOf(path);
            EXPECT_EQ(std::string(earlier.begin(), earlier.end()), "an earlier meeting");
        } else {
            expectConsistentHeader(path, 1500);
        }
    }
    EXPECT_EQ(namesBesides(dir.path(), {"full.wav", "kept.wav"}), std::vector<std::string>{});
}

// SIGINT and SIGTERM end the process as they would, but first remove a file that has not taken its name;
// a file that has keeps it.
TEST(WAVFileWriter, AnInterruptRemovesAFileNotYetKept) {
    TemporaryDirectory dir;
    for (const int signal : {SIGTERM, SIGINT}) {
        // With no new action given, sigaction only reads the current one. The child inherits it,
        // so an ignored signal would not end the child either.
        struct sigaction current {};
        ::sigaction(signal, nullptr, &current);
        if (current.sa_handler == SIG_IGN)
            continue; // the test runs where this signal is ignored, and stays so
        for (const bool keep : {false, true}) {
            const auto path = dir / ("interrupted-" + std::to_string(signal) + (keep ? "-kept.wav" : ".wav"));
            const int status = inChild([&] {
                WAVFileWriter writer(path, 16000, 1, WAVFileWriter::Placement::whenKept);
                writer.write(floatBlock(1600, 0.1f));
                if (keep) {
                    WAVFileWriter *const kept[] = {&writer};
                    WAVFileWriter::keepTogether(kept);
                }
                ::kill(::getpid(), signal);
                // Reached only if the signal did not end the process, in which case the check for
                // WIFSIGNALED fails.
                _exit(1);
            });
            // The status must name the signal itself: cleaning up may not turn the interrupt into
            // an ordinary exit, or the parent process could not tell that it happened.
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal;
            EXPECT_EQ(std::filesystem::exists(path), keep) << path;
        }
    }
    // SIGTERM is 15 and SIGINT is 2. The list holds names that may be there, so only a stray
    // working file fails this check; whether each recording exists was checked above.
    EXPECT_EQ(namesBesides(dir.path(), {"interrupted-15.wav", "interrupted-15-kept.wav", "interrupted-2-kept.wav"}),
              std::vector<std::string>{});
}

TEST(WAVFileWriter, AFileMadeToWaitLeavesTheEarlierOneAloneUntilKept) {
    TemporaryDirectory dir;
    const auto path = dir / "me.wav";
    std::ofstream(path) << "an earlier meeting";
    // The second name refers to the same data as the first, so writing into the old file in place,
    // rather than replacing it, would show up under earlier.wav.
    std::filesystem::create_hard_link(path, dir / "earlier.wav");
    const auto expectOnlyTheEarlierFiles = [&](const char *when) {
        const auto earlier = bytesOf(path);
        EXPECT_EQ(std::string(earlier.begin(), earlier.end()), "an earlier meeting") << when;
        // The two entries are me.wav and its hard link; a third would be a working file left
        // behind by the writer.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2) << when;
    };
    {
        WAVFileWriter writer(path, 16000, 1, WAVFileWriter::Placement::whenKept);
        writer.write(floatBlock(1600, 0.1f));
        EXPECT_FALSE(writer.isKept());
        const auto earlier = bytesOf(path);
        EXPECT_EQ(std::string(earlier.begin(), earlier.end()), "an earlier meeting");
    }
    expectOnlyTheEarlierFiles("after a writer that was never kept");

    WAVFileWriter writer(path, 16000, 1, WAVFileWriter::Placement::whenKept);
    writer.write(floatBlock(1600, 0.1f));
    WAVFileWriter *const kept[] = {&writer};
    WAVFileWriter::keepTogether(kept);
    EXPECT_TRUE(writer.isKept());
    writer.write(floatBlock(1600, 0.1f)); // writing goes on under the new name
    writer.close();
    // The 3200 frames are the block written before the file was kept and the one written after, so
    // both must have gone into the same file.
    expectConsistentHeader(path, 3200);
    const auto earlier = bytesOf(dir / "earlier.wav");
    EXPECT_EQ(std::string(earlier.begin(), earlier.end()), "an earlier meeting");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2) << "no file is left beside it";
}

TEST(WAVFileWriter, FilesKeptTogetherAllTakeTheirNamesOrNone) {
    TemporaryDirectory dir;
    const auto me = dir / "me.wav";
    const auto them = dir / "them.wav";
    std::ofstream(me) << "what I said earlier";
    {
        WAVFileWriter mine(me, 16000, 1, WAVFileWriter::Placement::whenKept);
        WAVFileWriter theirs(them, 16000, 1, WAVFileWriter::Placement::whenKept);
        mine.write(floatBlock(1600, 0.1f));
        // The second name is taken by a folder after the files were made.
        std::filesystem::create_directories(them / "inside");
        // The file that could be kept comes first. Giving out the names one by one would replace
        // me.wav before the folder at them.wav was noticed, so a failure must leave or restore the
        // earlier me.wav.
        WAVFileWriter *const both[] = {&mine, &theirs};
        try {
            WAVFileWriter::keepTogether(both);
            ADD_FAILURE() << "a file took a folder's name";
        } catch (const AudioError &error) {
            EXPECT_EQ(std::string(error.what()),
                      "Couldn't create WAV file " + them.string() + ": " + std::strerror(EISDIR));
        }
        EXPECT_FALSE(mine.isKept());
        EXPECT_FALSE(theirs.isKept());
        const auto earlier = bytesOf(me);
        EXPECT_EQ(std::string(earlier.begin(), earlier.end()), "what I said earlier");
    }
    EXPECT_TRUE(std::filesystem::is_directory(them / "inside"));
    // Counted after both writers are gone, as their working files may exist until then. What
    // remains is me.wav and the folder them.wav.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2) << "no hidden file is left";
}

TEST(WAVFileWriter, ANewFileWithoutSamplesIsAValidEmptyWav) {
    TemporaryDirectory dir;
    WAVFileWriter writer(dir / "silent.wav", 16000, 1);
    // The constructor alone must write a data chunk of size 0, since no write or close has
    // happened yet.
    EXPECT_EQ(declaredDataBytes(bytesOf(dir / "silent.wav")), 0u);
    EXPECT_EQ(framesReadBack(dir / "silent.wav"), 0);
}

TEST(WAVFileWriter, ReplacesAnEarlierFileInOneStepLeavingItsOtherNamesAlone) {
    TemporaryDirectory dir;
    const auto path = dir / "me.wav";
    std::ofstream(path) << "an earlier meeting";
    std::filesystem::create_hard_link(path, dir / "earlier.wav");
    {
        WAVFileWriter writer(path, 16000, 1);
        writer.write(floatBlock(1600, 0.1f));
    }
    expectConsistentHeader(path, 1600);
    // The old name now leads to a new file, while the hard link still reaches the old data, which
    // shows that the earlier file was not truncated.
    const auto earlier = bytesOf(dir / "earlier.wav");
    EXPECT_EQ(std::string(earlier.begin(), earlier.end()), "an earlier meeting");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2) << "no file is left beside it";
}

TEST(WAVFileWriter, NamesWhyTheFileCannotBeCreated) {
    TemporaryDirectory dir;
    // The inner folder makes taken.wav non-empty, so the end of the test can tell that it was
    // neither removed nor replaced.
    std::filesystem::create_directories(dir / "taken.wav" / "inside");
    struct Case {
        std::filesystem::path path;
        int reason;
    };
    // The message must end with the system's own text for the error: a missing parent folder gives
    // ENOENT, and a folder in the file's place gives EISDIR.
    for (const auto &[path, reason] :
         {Case{dir / "no-such-folder" / "a.wav", ENOENT}, Case{dir / "taken.wav", EISDIR}}) {
        try {
            WAVFileWriter writer(path, 16000, 1);
            ADD_FAILURE() << path;
        } catch (const AudioError &error) {
            EXPECT_EQ(std::string(error.what()),
                      "Couldn't create WAV file " + path.string() + ": " + std::strerror(reason));
        }
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir / "taken.wav" / "inside"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no file is left behind";
}

TEST(WAVFileWriter, RefusesWhatAWavHeaderCannotHoldAndMismatchedBuffers) {
    TemporaryDirectory dir;
    // 3e9 would fit the header's 32-bit sample rate, but the byte rate beside it would be 6e9 for
    // 16-bit mono, which does not fit.
    for (double rate : std::initializer_list<double>{0.0, -8000.0, NAN, INFINITY, 3e9})
        EXPECT_THROW(WAVFileWriter(dir / "bad.wav", rate, 1), AudioError) << rate;
    EXPECT_THROW(WAVFileWriter(dir / "bad.wav", 16000, 0), AudioError);
    EXPECT_THROW(WAVFileWriter(dir / "no-such-folder" / "a.wav", 16000, 1), AudioError);

    WAVFileWriter writer(dir / "a.wav", 16000, 2);
    // The block is mono and the writer has two channels, so the channel count must be checked
    // before anything is stored.
    EXPECT_THROW(writer.write(floatBlock(10, 0)), AudioError);
    writer.close();
    auto stereo = AudioPCMBuffer::make(AudioFormat::float32(16000, 2), 10);
    // This buffer matches the writer's format, so only the earlier close can be the reason for the
    // refusal.
    EXPECT_THROW(writer.write(*stereo), AudioError);
}

} // namespace
} // namespace sonvale::platform::audio
