/*
 * Pins down the small value types around the synthesizer: the wording of its errors, the names of
 * voices and model variants, the bounds on the configuration, and the reading of voice style
 * files. Configuration and style data are written with their own encoders and read back by the
 * loaders, so a change to one side alone shows up here. Style files are made in a temporary folder
 * from one helper, which can state dimensions that its values do not fit.
 */
#include "Sonvale/TTS/Supertonic3/Supertonic3Config.hpp"
#include "Sonvale/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "Sonvale/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Sonvale/TTS/Supertonic3/Supertonic3VectorEstimator.hpp"
#include "Sonvale/TTS/Supertonic3/Supertonic3Voice.hpp"
#include "Sonvale/TTS/Supertonic3/Supertonic3VoiceStyle.hpp"
#include "Sonvale/TTS/Supertonic3/Supertonic3VoiceStyleData.hpp"
#include "support/ErrorText.hpp"
#include "support/FileContents.hpp"
#include "support/HostileFiles.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

namespace sonvale {
namespace {
namespace supertonic3_types_test {

namespace fs = std::filesystem;
using testing::errorOf;

TEST(Supertonic3Error, EveryCaseReadsItsFixedMessage) {
    // The messages are compared whole. In textTooLong the actual length comes first and the limit
    // second; in the shape errors the expected shape comes before the one found.
    const std::pair<Supertonic3Error, const char *> cases[] = {
        {Supertonic3Error::modelFileNotFound("Vocoder.mlmodelc"), "Supertonic3 model file not found: Vocoder.mlmodelc"},
        {Supertonic3Error::corruptedModel("Vocoder.mlmodelc", "bad"),
         "Supertonic3 model appears corrupted: Vocoder.mlmodelc (bad)"},
        {Supertonic3Error::downloadFailed("x"), "Supertonic3 download failed: x"},
        {Supertonic3Error::voiceStyleLoadFailed("/a/M1.json", "why"),
         "Supertonic3 voice style load failed at /a/M1.json: why"},
        {Supertonic3Error::voiceStyleShapeMismatch("style_ttl", {1, 50, 256}, {50, 256}),
         "Supertonic3 voice style style_ttl shape mismatch: expected [1, 50, 256], got [50, 256]"},
        {Supertonic3Error::unicodeIndexerLoadFailed("x"), "Supertonic3 unicode_indexer.json load failed: x"},
        {Supertonic3Error::configLoadFailed("x"), "Supertonic3 tts.json load failed: x"},
        {Supertonic3Error::textTooLong(80, 70), "Supertonic3 input chunk has 80 chars; max chunk length is 70."},
        {Supertonic3Error::inferenceFailed("vocoder", "boom"), "Supertonic3 vocoder inference failed: boom"},
        {Supertonic3Error::invalidTensorShape("tensor", "[1]", "len=2"),
         "Supertonic3 tensor tensor shape mismatch: expected [1], got len=2"},
        {Supertonic3Error::notInitialized(), "Supertonic3 manager has not been initialized. Call initialize() first."},
        {Supertonic3Error::emptyText(), "Supertonic3 received empty text after normalization."},
    };
    for (const auto &[error, message] : cases)
        EXPECT_STREQ(error.what(), message);
    EXPECT_EQ(std::string(Supertonic3Error::unsupportedLanguage("xx").what()),
              "Supertonic3 unsupported language 'xx'. Available: en, ko, ja, ar, bg, cs, da, de, el, es, et, fi, fr, "
              "hi, hr, hu, id, it, lt, lv, nl, pl, pt, ro, ru, sk, sl, sv, tr, uk, vi, na");
    // The list in the message above has these same 32 codes, so adding a language means changing
    // both expectations.
    EXPECT_EQ(Supertonic3Constants::availableLanguages().size(), 32u);
}

TEST(Supertonic3Names, VoicesAndVariants) {
    // Lookup by name ignores case, while the raw value must match exactly: "m3" is found by the
    // first and not by the second.
    EXPECT_EQ(supertonic3VoiceFromName("m3"), Supertonic3Voice::m3);
    EXPECT_EQ(supertonic3VoiceFromRawValue("m3"), std::nullopt);
    EXPECT_EQ(supertonic3VoiceFromRawValue("F5"), Supertonic3Voice::f5);
    EXPECT_EQ(supertonic3VoiceFromName("x1"), std::nullopt);
    EXPECT_EQ(fileName(defaultSupertonic3Voice), "voice_styles/M1.json");
    EXPECT_EQ(allSupertonic3Voices().size(), 10u);

    using VE = Supertonic3VectorEstimator;
    using Q = Supertonic3Quantization;
    // The fp16 estimator has no download variant; the quantized ones join the kind and the width,
    // as in "dyn-int6". Equality looks at both parts.
    EXPECT_EQ(VE::fp16Dynamic().downloadVariant(), std::nullopt);
    EXPECT_NE(VE::dynamic(Q::int8), VE::aneBucketed(Q::int8));
    EXPECT_NE(VE::dynamic(Q::int8), VE::dynamic(Q::int6));
    EXPECT_EQ(VE::fp16Dynamic(), VE::fp16Dynamic());
    EXPECT_EQ(VE::defaultChoice().downloadVariant(), "ane-int4");
    EXPECT_EQ(VE::dynamic(Q::int6).downloadVariant(), "dyn-int6");
    EXPECT_EQ(supertonic3QuantizationFromRawValue("int6"), Q::int6);
    EXPECT_EQ(supertonic3QuantizationFromRawValue("int5"), std::nullopt);
}

TEST(Supertonic3Config, DecodesTheFourRequiredIntegers) {
    const Supertonic3Config expected{{22050, 256}, {4, 16}};
    struct Case {
        const char *json;
        bool decodes;
    };
    // Extra keys are ignored, but a missing one, a string or a true fraction is refused. 1e12 is a
    // whole number and still fails, on size; 384000 fails as a sample rate, so its bound lies
    // below that.
    const Case cases[] = {
        {R"({"ae": {"sample_rate": 22050, "base_chunk_size": 256}, "ttl": {"chunk_compress_factor": 4,)"
         R"( "latent_dim": 16}, "extra": 1})",
         true},
        // An integral number written with a fraction still counts.
        {R"({"ae": {"sample_rate": 22050.0, "base_chunk_size": 256}, "ttl": {"chunk_compress_factor": 4,)"
         R"( "latent_dim": 16}})",
         true},
        {R"({"ae": {"sample_rate": 22050, "base_chunk_size": 256}, "ttl": {"chunk_compress_factor": 4}})", false},
        {R"({"ae": {"sample_rate": 22050.5, "base_chunk_size": 256}, "ttl": {"chunk_compress_factor": 4,)"
         R"( "latent_dim": 16}})",
         false},
        {R"({"ae": {"sample_rate": "22050", "base_chunk_size": 256}, "ttl": {"chunk_compress_factor": 4,)"
         R"( "latent_dim": 16}})",
         false},
        // Sizes that would divide by zero or allocate without bound.
        {R"({"ae": {"sample_rate": 22050, "base_chunk_size": 0}, "ttl": {"chunk_compress_factor": 4,)"
         R"( "latent_dim": 16}})",
         false},
        {R"({"ae": {"sample_rate": 22050, "base_chunk_size": 256}, "ttl": {"chunk_compress_factor": 4,)"
         R"( "latent_dim": 1e12}})",
         false},
        {R"({"ae": {"sample_rate": 384000, "base_chunk_size": 256}, "ttl": {"chunk_compress_factor": 4,)"
         R"( "latent_dim": 16}})",
         false},
        {"not json", false},
    };
    for (const auto &c : cases) {
        if (c.decodes)
            EXPECT_EQ(Supertonic3Config::decode(c.json), expected) << c.json;
        else
            EXPECT_THROW(Supertonic3Config::decode(c.json), std::runtime_error) << c.json;
    }
    // The synthesizer tests write a tts.json through encode, so what it writes has to decode to
    // the same values.
    EXPECT_EQ(Supertonic3Config::decode(expected.encode()), expected);
    // These defaults give 512 * 6 = 3,072 samples per latent frame and 24 * 6 = 144 channels.
    EXPECT_EQ(Supertonic3Config::defaults(), (Supertonic3Config{{44100, 512}, {6, 24}}));
}

// Builds a style file as text. Rows and stated dimensions are separate parameters so that a file
// can contradict itself: dimensions {1, 50, 256} with 3 rows claim 12,800 values and hold 768.
std::string styleJson(const std::vector<std::int64_t> &ttlDims, std::size_t ttlRows) {
    Supertonic3VoiceStyleData data;
    data.styleTtl = {{std::vector<std::vector<float>>(ttlRows, std::vector<float>(256, 0.5F))}, ttlDims, "float32"};
    // Any text will do as the type, though the key itself must be there; a test below also
    // searches for this exact value to rename its key.
    data.styleDp = {{std::vector<std::vector<float>>(8, std::vector<float>(16, 0.25F))}, {1, 8, 16}, "anything"};
    return data.encode();
}

TEST(Supertonic3VoiceStyle, LoadsAndRefusesStyleFiles) {
    testing::TemporaryDirectory folder;
    const fs::path good = folder / "F2.json";
    testing::writeFile(good, styleJson({1, 50, 256}, 50));
    const auto style = Supertonic3VoiceStyle::load(good);
    // The name comes from the file name without its extension, and the nested rows are flattened
    // into one list.
    EXPECT_EQ(style.name, "F2");
    EXPECT_EQ(style.ttlValues.size(), 50u * 256);
    EXPECT_EQ(style.dpValues, std::vector<float>(128, 0.25F));
    EXPECT_EQ(style.ttlDims, (std::vector<std::int64_t>{1, 50, 256}));

    // A value count that does not fit the dimensions loads; the synthesizer refuses it.
    const fs::path short_ = folder / "short.json";
    testing::writeFile(short_, styleJson({1, 50, 256}, 3));
    EXPECT_EQ(Supertonic3VoiceStyle::load(short_).ttlValues.size(), 3u * 256);

    // The values are all there, 50 * 256 of them, but the leading 1 is missing from the
    // dimensions, and that is refused at load.
    const fs::path flat = folder / "flat.json";
    testing::writeFile(flat, styleJson({50, 256}, 50));
    EXPECT_TRUE(errorOf([&] { Supertonic3VoiceStyle::load(flat); }).ends_with("expected [1, 50, 256], got [50, 256]"));

    const fs::path text = folder / "text.json";
    testing::writeFile(text, "not json");
    EXPECT_TRUE(errorOf([&] {
                    Supertonic3VoiceStyle::load(text);
                }).starts_with("Supertonic3 voice style load failed at " + text.string() + ": decode: "));
    const fs::path noType = folder / "noType.json";
    auto withoutType = styleJson({1, 50, 256}, 50);
    // The sought text is 17 characters long, and only the style_dp entry has it because the other
    // type is "float32". It relies on the encoder writing no blank after the colon; were it not
    // found, replace would throw std::out_of_range.
    withoutType.replace(withoutType.find("\"type\":\"anything\""), 17, "\"kind\":\"anything\"");
    testing::writeFile(noType, withoutType);
    EXPECT_NE(errorOf([&] { Supertonic3VoiceStyle::load(noType); }).find(": decode: "), std::string::npos);

    try {
        Supertonic3VoiceStyle::load(folder / "missing.json");
        FAIL() << "a missing file loaded";
    } catch (const Supertonic3Error &error) {
        EXPECT_EQ(error.kind(), Supertonic3ErrorCode::voiceStyleLoadFailed);
    }
}

// The FIFO is fed a good style: a reader that opens it at all is caught.
TEST(Supertonic3VoiceStyle, AStyleThatIsNoRegularFileIsRefusedWithoutBeingRead) {
    testing::TemporaryDirectory folder;
    // The number is 16,777,217, one past 16 MiB. The callback turns a load into text, its error
    // message or "no error", and copies the message because the error object ends with the catch
    // block.
    testing::expectHostileFilesRefused(
        folder.path(), "F2.json", (16u << 20) + 1,
        [](const fs::path &file) {
            try {
                Supertonic3VoiceStyle::load(file);
            } catch (const Supertonic3Error &error) {
                EXPECT_EQ(error.kind(), Supertonic3ErrorCode::voiceStyleLoadFailed);
                return std::string(error.what());
            }
            return std::string("no error");
        },
        testing::allHostileFiles(), styleJson({1, 50, 256}, 50));
}

} // namespace supertonic3_types_test
} // namespace
} // namespace sonvale
