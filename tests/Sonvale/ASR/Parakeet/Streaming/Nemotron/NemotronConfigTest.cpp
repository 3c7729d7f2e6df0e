/*
 * Pins down how the streaming recognizer's settings are read from JSON, how chunk sizes map to
 * repositories and folders, and how mel frames are laid out. The settings tests write each
 * document to a temporary folder and load it back through the real reader, so file handling is
 * covered along with parsing. Accepted documents are compared field by field, while refused ones
 * are turned into their error text and matched by its beginning. The mel test uses the shared
 * front end as its reference and checks that the extractor only rearranges those values.
 */
#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.hpp"
#include "Sonvale/Shared/AudioMelSpectrogram.hpp"
#include "support/ErrorText.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace sonvale {
namespace {

using Shape = std::vector<std::int64_t>;

NemotronStreamingConfig configOf(const std::string &json) {
    testing::TemporaryDirectory folder;
    // The stream is a temporary, so it is flushed and closed at the end of this statement. A named
    // stream would still be open, and perhaps unwritten, when the load below reads the file.
    std::ofstream(folder / "metadata.json") << json;
    return NemotronStreamingConfig::load(folder / "metadata.json");
}

// Gives the error text of a refused document. Only ASRError is caught, so an exception of another
// type escapes and fails the calling test.
std::string refusal(const std::string &json) {
    try {
        configOf(json);
    } catch (const ASRError &error) {
        // EXPECT rather than ASSERT, because ASSERT returns without a value and won't compile in a
        // function that returns a string.
        EXPECT_EQ(error.kind(), ASRErrorCode::processingFailed);
        return error.what();
    }
    // No expected message begins with this word, so a document that loads when it shouldn't fails
    // the prefix comparison and shows up in its output.
    return "accepted";
}

// Two sets of defaults exist and differ: a default-constructed config has 224 mel frames per
// chunk, but a document that lacks the key gives 112.
TEST(NemotronStreamingConfigTest, BuiltInValuesAndTheReadersFallBacks) {
    const NemotronStreamingConfig builtIn;
    EXPECT_EQ(builtIn.chunkMelFrames, 224);
    EXPECT_EQ(builtIn.chunkMs, 2240);
    EXPECT_EQ(builtIn.totalMelFrames, 233);
    // 160 samples per mel frame: 224 * 160 = 35840.
    EXPECT_EQ(builtIn.chunkSamples(), 35840);

    // The second document has only values of the wrong type, so it must read exactly like the
    // empty one. Even 2.0 isn't taken as 2 frames.
    for (const std::string json : {"{}", R"({"chunk_ms": "560", "chunk_mel_frames": 2.0, "decoder_layers": true})"}) {
        const auto c = configOf(json);
        EXPECT_EQ((std::vector<std::int64_t>{c.sampleRate, c.melFeatures, c.chunkMelFrames, c.chunkMs, c.preEncodeCache,
                                             c.totalMelFrames, c.vocabSize, c.blankIdx, c.encoderDim, c.decoderHidden,
                                             c.decoderLayers}),
                  (std::vector<std::int64_t>{16000, 128, 112, 1120, 9, 121, 1024, 1024, 1024, 640, 2}))
            << json;
        EXPECT_EQ(c.cacheChannelShape, (Shape{1, 24, 70, 1024}));
        EXPECT_EQ(c.cacheTimeShape, (Shape{1, 24, 1024, 8}));
        EXPECT_EQ(c.chunkSamples(), 17920);
    }
    const auto c = configOf(R"({"chunk_ms": "560", "chunk_mel_frames": 56, "total_mel_frames": 65, "blank_idx": 0,
        "cache_channel_shape": [1, 2, 3, 4], "cache_time_shape": [1, "x"], "unknown": 1})");
    EXPECT_EQ(c.chunkMs, 1120); // text: the fall-back, other keys still read
    EXPECT_EQ(c.chunkMelFrames, 56);
    EXPECT_EQ(c.totalMelFrames, 65);
    // A zero that is present is kept and not mistaken for a missing key.
    EXPECT_EQ(c.blankIdx, 0);
    EXPECT_EQ(c.cacheChannelShape, (Shape{1, 2, 3, 4}));
    // One element that isn't an integer discards the whole shape, not just that element.
    EXPECT_EQ(c.cacheTimeShape, (Shape{1, 24, 1024, 8}));
}

TEST(NemotronStreamingConfigTest, RefusesDocumentsAndSizesItCannotWorkWith) {
    struct Case {
        std::string json, message; // the message starts with this
    };
    const std::string prefix = "ASR processing failed: Invalid metadata.json format";
    // Each document sets only the keys under test and the rest fall back, which is why a
    // vocabulary of 500 is refused over the blank: its fall-back of 1024 is past 500. The huge
    // chunk lengths are picked around 64-bit limits. 57646075230342349 * 160 is just above the
    // signed maximum, and 115292150460684698 * 160 would wrap to a harmless-looking 64, so a check
    // made after multiplying would miss it.
    for (const auto &c :
         {Case{"[1, 2]", prefix}, Case{"\"text\"", prefix},
          // zero and negative
          Case{R"({"chunk_mel_frames": 0})", prefix + ": chunk_mel_frames must be at least 1"},
          Case{R"({"total_mel_frames": -3})", prefix + ": total_mel_frames"},
          Case{R"({"pre_encode_cache": -1})", prefix + ": pre_encode_cache"},
          Case{R"({"mel_features": 0})", prefix + ": mel_features"},
          Case{R"({"decoder_layers": 0})", prefix + ": decoder_layers"},
          Case{R"({"encoder_dim": -1024})", prefix + ": encoder_dim"},
          Case{R"({"cache_time_shape": [1, 0, 8]})", prefix + ": cache_time_shape"},
          Case{R"({"cache_channel_shape": []})", prefix + ": cache_channel_shape"},
          // whose products would overflow: chunk samples, mel arrays, caches
          Case{R"({"chunk_mel_frames": 57646075230342349})", prefix + ": chunk_mel_frames must be at most 6000"},
          Case{R"({"chunk_mel_frames": 115292150460684698})", prefix + ": chunk_mel_frames"},
          Case{R"({"chunk_mel_frames": 18446744073709551615})", prefix + ": chunk_mel_frames"},
          Case{R"({"cache_channel_shape": [1, 4294967296, 4294967296, 1024]})", prefix + ": cache_channel_shape"},
          Case{R"({"cache_time_shape": [9223372036854775807, 2]})", prefix + ": cache_time_shape"},
          // huge, past any published model
          Case{R"({"mel_features": 1000000})", prefix + ": mel_features must be at most 1024"},
          Case{R"({"total_mel_frames": 9223372036854775807})", prefix + ": total_mel_frames"},
          Case{R"({"pre_encode_cache": 9223372036854775807})", prefix + ": pre_encode_cache"},
          Case{R"({"decoder_hidden": 4611686018427387904})", prefix + ": decoder_hidden"},
          Case{R"({"decoder_layers": 100000})", prefix + ": decoder_layers"},
          Case{R"({"vocab_size": 4294967296})", prefix + ": vocab_size"},
          Case{R"({"sample_rate": 9223372036854775807})", prefix + ": sample_rate"},
          Case{R"({"chunk_ms": 9223372036854775807})", prefix + ": chunk_ms"},
          Case{R"({"cache_time_shape": [1, 2, 3, 4, 5, 6, 7, 8, 9]})", prefix + ": cache_time_shape"},
          // the encoder input must hold a fresh frame besides the carried ones
          Case{R"({"pre_encode_cache": 9, "total_mel_frames": 9})", prefix + ": total_mel_frames"},
          // the blank is a token id of the vocabulary or the one just past it
          Case{R"({"blank_idx": -1})", prefix + ": blank_idx must be at least 0"},
          Case{R"({"blank_idx": 1025})", prefix + ": blank_idx must be at most 1024"},
          Case{R"({"vocab_size": 500})", prefix + ": blank_idx must be at most 500"},
          Case{R"({"blank_idx": 2147483648})", prefix + ": blank_idx"},
          Case{R"({"blank_idx": -2147483649})", prefix + ": blank_idx"}}) {
        const std::string message = refusal(c.json);
        // rfind with position 0 can match only at the start, so 0 means the message begins with
        // the expected text.
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.json << " gave " << message;
    }
    // Zero carried frames is the lowest value allowed; -1 is refused above.
    EXPECT_EQ(configOf(R"({"pre_encode_cache": 0})").preEncodeCache, 0);

    testing::TemporaryDirectory folder;
    // Nothing was written to this folder, so a missing file surfaces as a system error, not as the
    // ASRError that bad content gives.
    EXPECT_THROW(NemotronStreamingConfig::load(folder / "metadata.json"), std::system_error);
    // Text that is not JSON, an empty file too: the recognizer's error, naming the file.
    for (const std::string text : {"", "{", "not json"}) {
        std::ofstream(folder / "bad.json", std::ios::trunc) << text;
        const std::string why = text.empty() ? " is empty" : " is not valid JSON";
        EXPECT_EQ(testing::errorOf([&] { NemotronStreamingConfig::load(folder / "bad.json"); })
                      .rfind(prefix + ": " + (folder / "bad.json").string() + why, 0),
                  0u)
            << text;
    }
}

TEST(NemotronChunkSizeTest, CasesRepositoriesAndFolders) {
    EXPECT_FALSE(NemotronChunkSize::fromRawValue(1000));
    // ASSERT ends the test here if there is no value, before the next line dereferences it.
    ASSERT_TRUE(NemotronChunkSize::fromRawValue(560));
    EXPECT_EQ(*NemotronChunkSize::fromRawValue(560), NemotronChunkSize::ms560);
    struct Case {
        NemotronChunkSize size;
        Repo repo;
        std::string folder;
    };
    for (const auto &c : {Case{NemotronChunkSize::ms2240, Repo::nemotronStreaming2240, "nemotron_coreml_2240ms"},
                          Case{NemotronChunkSize::ms1120, Repo::nemotronStreaming1120, "nemotron_coreml_1120ms"},
                          Case{NemotronChunkSize::ms560, Repo::nemotronStreaming560, "nemotron_coreml_560ms"}}) {
        EXPECT_EQ(c.size.repo(), c.repo);
        EXPECT_EQ(c.size.subdirectory(), c.folder);
    }
    // The order is part of the contract: longest chunk first.
    EXPECT_EQ(NemotronChunkSize::allCases()[0], NemotronChunkSize::ms2240);
    EXPECT_EQ(NemotronChunkSize::allCases()[2], NemotronChunkSize::ms560);
}

TEST(NemotronMelExtractorTest, LaysTheFrontEndsFramesOutBinByBin) {
    std::vector<float> samples(17920);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.2F * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    const NemotronMelExtractor extractor;
    const auto mel = extractor.melSpectrogram(samples);
    // Centre padding adds one frame to the 17920 / 160 = 112 whole hops, giving 113.
    EXPECT_EQ(mel.shape(), (Shape{1, 128, 113}));
    AudioMelSpectrogram frontEnd;
    const auto flat = frontEnd.computeFlatTransposed(samples, 0.0F, AudioMelSpectrogram::PaddingMode::center);
    // The first and last corners catch a wrong extent, and the uneven pair (5, 17) catches swapped
    // axes.
    for (const auto &[m, t] : {std::pair{0L, 0L}, {5L, 17L}, {127L, 112L}, {64L, 56L}}) {
        const std::array<std::int64_t, 3> index{0, m, t};
        // The reference is stored frame by frame, 128 bins each, so bin 5 of frame 17 is at 17 *
        // 128 + 5 = 2181.
        EXPECT_NEAR(mel.value(index), flat.mel[static_cast<std::size_t>(t * 128 + m)], 1e-5) << m << " " << t;
    }
    EXPECT_EQ(extractor.melSpectrogram(samples).toFloats(), mel.toFloats()); // nothing carried between calls
    // The same rule on a short input: 1600 / 160 + 1 = 11 frames.
    EXPECT_EQ(extractor.melSpectrogram(std::vector<float>(1600)).shape(), (Shape{1, 128, 11}));
}

} // namespace
} // namespace sonvale
