/*
 * Feeds AudioStream with known samples and checks which chunks come out, what they hold and when
 * they start. Audio goes in through write, optionally with the time at which the block ends, and
 * leaves either by being pulled from the stream or through a bound callback. Many inputs are
 * ramps, so an expected chunk can be written as another ramp with a shifted first value. Start
 * times follow from sample positions: where no rate is passed, the numbers rest on a default of
 * 16000 samples per second, so 0.5 s is 8000 samples.
 */
#include "Sonvale/Shared/AudioStream.hpp"
#include "Sonvale/Shared/AudioStreamError.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"
#include "support/Patience.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <deque>
#include <future>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

using sonvale::AudioStream;
using sonvale::AudioStreamError;
using StreamCode = sonvale::AudioStreamErrorCode;
using Chunking = sonvale::AudioStreamChunkingStrategy;
using Startup = sonvale::AudioStreamStartupStrategy;

namespace {

// first, first + 1, … so that every sample tells where it came from.
std::vector<float> ramp(std::size_t count, float first = 1.0f) {
    std::vector<float> samples(count);
    // Counting up by one is exact in float as far as 2^24, and the ramps here go no higher than
    // 48000, so chunks can be compared for plain equality.
    std::iota(samples.begin(), samples.end(), first);
    return samples;
}

// Chunks of 16 samples, no overlap, room for a second of audio.
AudioStream tinyChunks() {
    // With no skip given, the skip equals the chunk, here 0.001 s * 16000 = 16 samples, so
    // consecutive chunks share nothing.
    return AudioStream(0.001, std::nullopt, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, 1.0);
}

// Pulls until the stream has nothing ready and returns the chunks in the order they were handed
// out. Samples short of a full chunk stay behind in the stream.
std::vector<AudioStream::Chunk> drain(AudioStream &stream) {
    std::vector<AudioStream::Chunk> chunks;
    while (auto next = stream.readChunkIfAvailable())
        chunks.push_back(std::move(*next));
    return chunks;
}

} // namespace

TEST(AudioStream, SizesFromDurationsAndRate) {
    // Rate and capacity are left to their defaults, so the expected 16000 and 32000 samples pin
    // those defaults down as well.
    AudioStream stream(1.0, std::nullopt, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk);
    EXPECT_EQ(stream.chunkSize(), 16000);
    EXPECT_EQ(stream.skipSize(), 16000);
    EXPECT_EQ(stream.capacity(), 32000);
    EXPECT_EQ(stream.overlapSize(), 0);
    EXPECT_EQ(stream.chunkOverlap(), 0.0);

    // A skip shorter than the chunk leaves an overlap of chunk minus skip: 16000 - 4000 = 12000
    // samples. The capacity is 3.0 s * 16000 = 48000.
    AudioStream overlapping(1.0, 0.25, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, 3.0);
    EXPECT_EQ(overlapping.skipSize(), 4000);
    EXPECT_EQ(overlapping.overlapSize(), 12000);
    EXPECT_EQ(overlapping.capacity(), 48000);
}

TEST(AudioStream, RefusesSizesThatCannotChunk) {
    struct Case {
        double duration;
        std::optional<double> skip;
        std::optional<double> capacity;
        StreamCode expected;
    };
    // The first duration is 0.00001 * 16000 = 0.16 of a sample, too short to make a chunk. A skip
    // must be above zero and no longer than the chunk, since 2.0 s against a 1.0 s chunk is
    // refused, and the capacity must hold at least one chunk. NaN is refused with the code of the
    // parameter it was passed for.
    for (auto [duration, skip, capacity, expected] : {Case{0.00001, {}, {}, StreamCode::invalidChunkDuration},
                                                      {NAN, {}, {}, StreamCode::invalidChunkDuration},
                                                      {-1.0, {}, {}, StreamCode::invalidChunkDuration},
                                                      {1.0, 2.0, {}, StreamCode::invalidChunkSkip},
                                                      {1.0, 0.0, {}, StreamCode::invalidChunkSkip},
                                                      {1.0, {}, 0.5, StreamCode::bufferTooSmall},
                                                      {1.0, {}, NAN, StreamCode::bufferTooSmall}}) {
        try {
            // The constructor itself has to throw, so reaching the next statement is already a
            // failure.
            AudioStream(duration, skip, 0.0, Chunking::useFixedSkip, Startup::startSilent, 16000, capacity);
            ADD_FAILURE() << "no error for duration " << duration;
        } catch (const AudioStreamError &error) {
            EXPECT_EQ(error.errorCode(), expected) << duration;
        }
    }
}

TEST(AudioStream, ErrorsDescribeTheirDomainAndCase) {
    EXPECT_STREQ(AudioStreamError(StreamCode::invalidChunkSkip).what(),
                 "The operation couldn't be completed. (Sonvale.AudioStreamError error 1.)");
}

TEST(AudioStream, SilentStartMakesTheFirstChunkReadyAfterOneSkip) {
    // The silent start acts as if chunk minus skip, 8000 zeros, came before the stream. One skip
    // of real audio then completes the first chunk, whose start lies those 8000 samples before the
    // stream start: 10.0 - 0.5 = 9.5.
    AudioStream stream(1.0, 0.5, 10.0, Chunking::useFixedSkip, Startup::startSilent);
    const auto samples = ramp(16000);
    stream.write(std::span(samples).first(7999));
    EXPECT_FALSE(stream.hasNewChunk());
    // This is sample 8000, the one that completes the first skip; with 7999 the stream must still
    // report nothing.
    stream.write(std::span(samples).subspan(7999, 1));
    auto first = stream.readChunkIfAvailable();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->chunkStartTime, 9.5);
    ASSERT_EQ(first->chunk.size(), 16000u);
    EXPECT_EQ(std::vector<float>(first->chunk.begin(), first->chunk.begin() + 8000), std::vector<float>(8000, 0.0f));
    EXPECT_EQ(std::vector<float>(first->chunk.begin() + 8000, first->chunk.end()), ramp(8000));

    // The window moves on by one skip, so the silence drops out and the second chunk is samples 1
    // to 16000, starting at the real stream start.
    stream.write(std::span(samples).subspan(8000));
    auto second = stream.readChunkIfAvailable();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->chunkStartTime, 10.0);
    EXPECT_EQ(second->chunk, samples);
    EXPECT_FALSE(stream.readChunkIfAvailable());
}

TEST(AudioStream, RampUpGrowsChunksFromTheStreamStart) {
    // Ramping up delivers what has arrived after each skip, without padding, until a chunk reaches
    // full size. The first two chunks therefore both start at 10.0, with 8000 and then 16000
    // samples, and the window slides only from the third on.
    AudioStream stream(1.0, 0.5, 10.0, Chunking::useFixedSkip, Startup::rampUpChunkSize);
    const auto samples = ramp(24000);
    stream.write(std::span(samples).first(8000));
    auto first = stream.readChunkIfAvailable();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->chunk, ramp(8000));
    EXPECT_EQ(first->chunkStartTime, 10.0);
    EXPECT_FALSE(stream.hasNewChunk());

    // One block of 16000 samples completes two chunks at once: the full one at sample 16000 and, a
    // skip later, samples 8001 to 24000, which start at 10.0 + 0.5.
    stream.write(std::span(samples).subspan(8000));
    const auto rest = drain(stream);
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0].chunk, ramp(16000));
    EXPECT_EQ(rest[0].chunkStartTime, 10.0);
    EXPECT_EQ(rest[1].chunk, ramp(16000, 8001));
    EXPECT_EQ(rest[1].chunkStartTime, 10.5);
}

TEST(AudioStream, WaitForFullChunkHoldsBackPartialChunks) {
    AudioStream stream(1.0, std::nullopt, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk);
    const auto samples = ramp(16000);
    stream.write(std::span(samples).first(15999));
    EXPECT_FALSE(stream.hasNewChunk());
    EXPECT_FALSE(stream.readChunkIfAvailable());
    stream.write(std::span(samples).last(1));
    EXPECT_TRUE(stream.hasNewChunk());
}

TEST(AudioStream, TimesFillGapsWithSilenceAndMoveLateBlocksBack) {
    // The two blocks use separate value ranges, so the result shows which block a sample came from
    // and where one overwrote the other.
    const auto a = ramp(1600, 1);
    const auto b = ramp(1600, 10001);
    std::vector<float> filler(16000, -1.0f);
    struct Case {
        const char *name;
        double timeOfB; // the time at which block B ends
        std::vector<float> expectedStart;
    };
    // Block A covers 0 to 0.1 s. If B ends at 0.3 s, its 1600 samples begin at 0.2 s, and the 0.1
    // s between them becomes 1600 zeros.
    std::vector<float> withGap = a;
    withGap.insert(withGap.end(), 1600, 0.0f);
    withGap.insert(withGap.end(), b.begin(), b.end());
    // If B ends at 0.15 s, it begins at 0.05 s, which is sample 800. It replaces the second half
    // of A, so 800 samples of A remain ahead of it.
    std::vector<float> overlapped(a.begin(), a.begin() + 800);
    overlapped.insert(overlapped.end(), b.begin(), b.end());
    for (const auto &[name, timeOfB, expectedStart] :
         {Case{"a 0.1 s gap inserts 1600 zeros", 0.3, withGap},
          Case{"0.05 s early moves the block back by 800 samples", 0.15, overlapped}}) {
        AudioStream stream(1.0, std::nullopt, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk);
        stream.write(a, 0.1);
        stream.write(b, timeOfB);
        // A and B alone reach at most 4800 samples, too few for a chunk of 16000. The filler
        // completes it, and its -1 values come after the part that is compared.
        stream.write(filler);
        const auto chunk = stream.readChunkIfAvailable();
        ASSERT_TRUE(chunk) << name;
        EXPECT_EQ(chunk->chunkStartTime, 0.0) << name;
        EXPECT_EQ(std::vector<float>(chunk->chunk.begin(), chunk->chunk.begin() + expectedStart.size()), expectedStart)
            << name;
    }
}

TEST(AudioStream, ABlockReachingBeforeTheBufferMovesItsStart) {
    AudioStream stream(0.1, std::nullopt, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk);
    // Ends at 0.05 s although nothing was written: half of it lies before the stream start.
    stream.write(ramp(1600), 0.05);
    const auto chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    // The block lasts 0.1 s and ends at 0.05 s, so it starts at 0.05 - 0.1 = -0.05. That
    // subtraction may round, hence the tolerant comparison.
    EXPECT_DOUBLE_EQ(chunk->chunkStartTime, -0.05);
    EXPECT_EQ(chunk->chunk, ramp(1600));
}

TEST(AudioStream, MostRecentKeepsOnlyTheNewestChunk) {
    AudioStream stream(1.0, std::nullopt, 0.0, Chunking::useMostRecent, Startup::waitForFullChunk);
    // Three chunks' worth arrives in one write. Only the last 16000 samples are kept for reading,
    // 32001 to 48000, and their start is 32000 / 16000 = 2.0 s.
    stream.write(ramp(48000));
    const auto chunks = drain(stream);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].chunk, ramp(16000, 32001));
    EXPECT_EQ(chunks[0].chunkStartTime, 2.0);
}

TEST(AudioStream, MostRecentChunksEndAtTheNewestSampleAndKeepTheOverlap) {
    AudioStream stream(1.0, 0.5, 0.0, Chunking::useMostRecent, Startup::waitForFullChunk);
    // With 20000 samples in the stream the chunk does not begin on a multiple of the skip. It ends
    // at the newest sample and so begins after 4000 samples, at 0.25 s.
    stream.write(ramp(20000));
    auto first = stream.readChunkIfAvailable();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->chunk, ramp(16000, 4001));
    EXPECT_EQ(first->chunkStartTime, 0.25);
    // One skip of new audio is enough for the next chunk. Its first 8000 samples, 12001 to 20000,
    // were already in the previous chunk, and it starts at 12000 / 16000 = 0.75 s.
    stream.write(ramp(8000, 20001));
    auto second = stream.readChunkIfAvailable();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->chunk, ramp(16000, 12001));
    EXPECT_EQ(second->chunkStartTime, 0.75);
}

TEST(AudioStream, AnEmptyBlockChangesNothingEvenWithATime) {
    AudioStream stream(0.1, std::nullopt, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk);
    // If the time of the empty block counted, the stream position would move towards 5.0 s and the
    // next chunk would not start at 0.0.
    stream.write(std::span<const float>(), 5.0);
    stream.write(ramp(1600));
    const auto chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->chunkStartTime, 0.0);
}

TEST(AudioStream, RefusesTimesThatAreNoSamplePosition) {
    AudioStream stream(0.1);
    // 1e300 is finite, but multiplied by the sample rate it fits no integer sample index, so it is
    // refused just like NaN and infinity.
    for (double time : {double(NAN), double(INFINITY), 1e300}) {
        try {
            stream.write(ramp(10), time);
            ADD_FAILURE() << time;
        } catch (const AudioStreamError &error) {
            EXPECT_EQ(error.errorCode(), StreamCode::invalidTimestamp);
        }
    }
    EXPECT_FALSE(stream.hasNewChunk());
}

TEST(AudioStream, WithoutACallbackChunksWaitToBePulledOneByOne) {
    AudioStream stream(0.5, std::nullopt, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, 2.0);
    // 24000 samples are three chunks of 8000 and stay within the 32000 the stream can hold, so
    // none is displaced before it is read.
    stream.write(ramp(24000));
    const auto chunks = drain(stream);
    ASSERT_EQ(chunks.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(chunks[i].chunkStartTime, 0.5 * double(i));
        EXPECT_EQ(chunks[i].chunk, ramp(8000, 1.0f + 8000.0f * float(i)));
    }
    // With all chunks taken, the result is an empty optional. Had the body run, the optional would
    // hold its 1 and count as true.
    const auto summed = stream.withChunkIfAvailable<std::deque<float>>([](std::deque<float>, double) { return 1; });
    EXPECT_FALSE(summed);
}

TEST(AudioStream, WithChunkHandsTheChunkToTheBodyInItsCollection) {
    auto stream = tinyChunks();
    // Two chunks are needed: the first call uses up one, and the throwing body below runs only if
    // another is ready.
    stream.write(ramp(32));
    const auto total = stream.withChunkIfAvailable<std::deque<float>>(
        [](std::deque<float> chunk, double start) { return std::accumulate(chunk.begin(), chunk.end(), start); });
    ASSERT_TRUE(total);
    // The samples 1 to 16 add up to 136, and the sum begins at the chunk's start time, 0.0.
    EXPECT_EQ(*total, 136.0);
    EXPECT_THROW(stream.withChunkIfAvailable<std::vector<float>>(
                     [](std::vector<float>, double) -> int { throw std::runtime_error("body"); }),
                 std::runtime_error);
}

TEST(AudioStream, BoundCallbackReceivesEveryChunkAsItCompletes) {
    auto stream = tinyChunks();
    std::vector<double> starts;
    stream.bind([&](const std::vector<float> &chunk, double start) {
        EXPECT_EQ(chunk.size(), 16u);
        starts.push_back(start);
    });
    // 40 samples make two chunks of 16 and leave 8 over. The next 8 samples complete the third
    // chunk.
    stream.write(ramp(40));
    EXPECT_EQ(starts, (std::vector<double>{0.0, 0.001}));
    stream.write(ramp(8));
    EXPECT_EQ(starts.size(), 3u);

    // The collection form converts each chunk.
    std::vector<std::deque<float>> collected;
    stream.bind(std::function<void(std::deque<float>, double)>(
        [&](std::deque<float> chunk, double) { collected.push_back(std::move(chunk)); }));
    // Exactly 48 samples have gone in so far, so this block begins on a chunk boundary and its
    // first sample, 100, is also the first of the delivered chunk.
    stream.write(ramp(16, 100));
    ASSERT_EQ(collected.size(), 1u);
    EXPECT_EQ(collected[0].front(), 100.0f);

    stream.unbind();
    // Without a callback the completed chunk is not dropped but waits in the stream to be pulled.
    stream.write(ramp(16));
    EXPECT_EQ(collected.size(), 1u);
    EXPECT_TRUE(stream.hasNewChunk());
}

TEST(AudioStream, CallbackMayCallBackIntoTheStream) {
    auto stream = tinyChunks();
    int delivered = 0;
    // The callback runs inside write, so write must not hold a non-recursive lock across the call,
    // or hasNewChunk and unbind would deadlock here.
    stream.bind([&](const std::vector<float> &, double) {
        ++delivered;
        EXPECT_TRUE(stream.hasNewChunk()); // a later chunk of the same block is still waiting
        stream.unbind();
    });
    // Of the three chunks the first is delivered. The callback unbinds itself during that call, so
    // the same write delivers no more and two remain to be pulled.
    stream.write(ramp(48));
    EXPECT_EQ(delivered, 1);
    EXPECT_EQ(drain(stream).size(), 2u);
}

TEST(AudioStream, AFailingCallbackEndsTheWriteAndKeepsTheSamples) {
    auto stream = tinyChunks();
    stream.bind([](const std::vector<float> &, double) { throw std::runtime_error("consumer gone"); });
    // The exception leaves through write to the writer, and the remaining chunks of the block are
    // not offered to the callback.
    EXPECT_THROW(stream.write(ramp(48)), std::runtime_error);
    stream.unbind();
    // The chunk handed to the failing callback is gone; the two others stay.
    const auto rest = drain(stream);
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0].chunk, ramp(16, 17));
}

TEST(AudioStream, AsynchronousCallbackRunsOffTheWritingThread) {
    // The promise and the list are declared outside the inner block because the callback refers to
    // them and the stream is destroyed first.
    std::promise<std::vector<double>> done;
    std::vector<double> starts;
    std::thread::id writer = std::this_thread::get_id();
    {
        auto stream = tinyChunks();
        stream.bindAsync([&](std::vector<float> chunk, double start) {
            EXPECT_NE(std::this_thread::get_id(), writer);
            EXPECT_EQ(chunk.size(), 16u);
            // The list has no lock, so the calls must come one after another; the expected result
            // also requires them in stream order.
            starts.push_back(start);
            if (starts.size() == 3)
                done.set_value(starts);
        });
        stream.write(ramp(48));
    }
    // The stream is already gone at this point, so chunks written before its destruction must
    // still be delivered. The future may be fetched after the value was set, because the promise
    // keeps it.
    auto result = done.get_future();
    ASSERT_EQ(result.wait_for(sonvale::testing::kPatience), std::future_status::ready);
    EXPECT_EQ(result.get(), (std::vector<double>{0.0, 0.001, 0.002}));
}

TEST(AudioStream, ConcurrentWritersNeverShareOrLoseAChunk) {
    // A chunk is 0.0625 * 16000 = 1000 samples, the size of one written block. The capacity of
    // 160000 exceeds the 64000 samples written in all, so nothing can be displaced even if
    // delivery lags.
    AudioStream stream(0.0625, std::nullopt, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, 10.0);
    // The counters are atomic because several writing threads may cause deliveries at the same
    // time.
    std::atomic<int> chunks{0};
    std::atomic<long long> total{0};
    stream.bind([&](const std::vector<float> &chunk, double) {
        ++chunks;
        total += static_cast<long long>(std::accumulate(chunk.begin(), chunk.end(), 0.0));
    });
    std::vector<std::jthread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&stream] {
            const std::vector<float> block(1000, 1.0f);
            for (int i = 0; i < 16; ++i)
                stream.write(block);
        });
    }
    // Destroying a jthread joins it, so all writes have returned before the counters are read. 4
    // writers * 16 blocks give 64 chunks, and as each sample is 1, the total equals the number of
    // samples.
    writers.clear();
    EXPECT_EQ(chunks.load(), 64);
    EXPECT_EQ(total.load(), 64000);
    EXPECT_FALSE(stream.hasNewChunk());
}

TEST(AudioStream, PlatformBuffersAreCopiedOrConverted) {
    using sonvale::platform::audio::AudioFormat;
    using sonvale::platform::audio::AudioPCMBuffer;
    AudioStream stream(0.1, std::nullopt, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk);

    // This buffer already has the stream's rate and a single channel, so its samples must arrive
    // unchanged.
    auto native = AudioPCMBuffer::make(AudioFormat::float32(16000, 1), 1600);
    ASSERT_TRUE(native);
    native->setFrameLength(1600);
    std::fill_n(native->floatChannelData(0), 1600, 0.25f);
    stream.write(*native);
    const auto chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->chunk, std::vector<float>(1600, 0.25f));

    // Two channels at twice the rate become about the same number of mono samples at 16 kHz.
    auto stereo = AudioPCMBuffer::make(AudioFormat::float32(32000, 2), 6400);
    ASSERT_TRUE(stereo);
    stereo->setFrameLength(6400);
    std::fill_n(stereo->floatChannelData(0), 6400, 0.5f);
    std::fill_n(stereo->floatChannelData(1), 6400, 0.5f);
    // 6400 frames at 32 kHz last 0.2 s, about 3200 samples at 16 kHz. That is twice the chunk
    // size, so a resampler that holds back a few samples still completes a chunk.
    stream.write(*stereo);
    EXPECT_TRUE(stream.hasNewChunk());
}
