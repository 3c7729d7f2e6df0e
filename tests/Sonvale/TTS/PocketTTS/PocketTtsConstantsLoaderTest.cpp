/*
 * Drives the PocketTTS constants loader against real files in a temporary directory, both for the
 * pack that holds embeddings, a text table and a tokenizer, and for voice snapshots stored as
 * safetensors. The small helpers build file contents byte by byte, the fixture writes them under
 * constants_bin, and a test then calls the loader and compares the values, the log lines or the
 * error. Refusals are described as an expected kind, text and pair of numbers, so that a table of
 * damaged inputs can run through one checking function. The last parts flip random header bytes to
 * see which exceptions get out, and check how an error prints itself.
 */
#include "Sonvale/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "support/FileContents.hpp"
#include "support/HostileFiles.hpp"
#include "support/LogCapture.hpp"
#include "support/PocketTtsFixtures.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>
#include <system_error>

namespace sonvale {
namespace {
namespace pocket_tts_constants_loader_test {

using testing::rampFloats;
using testing::SafetensorsFile;
using testing::SentencePieceModelFile;
using Loader = PocketTtsConstantsLoader;
using LoadErrorCode = Loader::LoadErrorCode;

// The loader reports this value when a length or an end position cannot be held in a signed 64-bit
// integer.
constexpr std::int64_t intMax = std::numeric_limits<std::int64_t>::max();

// Ids follow the order of the pieces, so the word-boundary mark U+2581 is 0 and "a" is 1. The
// encode check in the first test depends on this order.
std::string tokenizerModel() {
    return SentencePieceModelFile().piece("\u2581", -1.0f).piece("a", -1.0f).bytes();
}

// Encodes the value as eight little-endian bytes, the layout safetensors uses for I64 data. For
// 258 the bytes are 02 01 followed by six zeros. The cast to unsigned makes the shift work on the
// plain bit pattern for negative values too.
std::string i64(std::int64_t value) {
    std::string bytes;
    for (int i = 0; i < 8; ++i)
        bytes.push_back(static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xff));
    return bytes;
}

// One layer's cache [2, 1, seqLen, 16, 64] of zeros.
std::string zeroCache(std::int64_t seqLen) {
    // 1024 is 16 * 64 and 4 is the size of an F32, so seqLen 1 gives 8192 bytes. The length must
    // be passed to the string explicitly because the content is zero bytes.
    return std::string(static_cast<std::size_t>(2 * seqLen * 1024 * 4), '\0');
}

// Adds the two entries that make up a layer, with the offset set to seqLen, meaning a full cache.
// Either one can be left out so a test can supply a bad replacement or none at all. Returning the
// file lets calls nest, in which case the inner layer is added first.
SafetensorsFile &addLayer(SafetensorsFile &file, int layer, std::int64_t seqLen, bool cache = true,
                          bool offset = true) {
    const std::string prefix = "transformer.layers." + std::to_string(layer) + ".self_attn/";
    if (cache)
        file.tensor(prefix + "cache", "F32", {2, 1, seqLen, 16, 64}, zeroCache(seqLen));
    if (offset)
        file.tensor(prefix + "offset", "I64", {1}, i64(seqLen));
    return file;
}

// What a LoadError must carry. The numbers default to 0 because kinds such as fileNotFound and
// malformed are expected to report no sizes, and the comparison checks that too.
struct Expected {
    LoadErrorCode kind;
    std::string text;
    std::int64_t expected = 0;
    std::int64_t actual = 0;
};

// Runs the call and compares all four parts of the LoadError. An exception of another type is not
// caught here, so it leaves the test body and GoogleTest reports it as a failure. The name tells
// the rows of a table apart in the output.
void expectLoadError(const std::function<void()> &call, const Expected &want, const std::string &name) {
    try {
        call();
        ADD_FAILURE() << name << ": no error";
    } catch (const Loader::LoadError &error) {
        EXPECT_EQ(error.kind(), want.kind) << name;
        EXPECT_EQ(error.text(), want.text) << name;
        EXPECT_EQ(error.expected(), want.expected) << name;
        EXPECT_EQ(error.actual(), want.actual) << name;
    }
}

// Gives each test its own directory. The loader is handed the root, while files go into
// constants_bin below it, and voices share that folder with the pack.
class PocketTtsConstantsLoaderTest : public ::testing::Test {
public:
    testing::TemporaryDirectory root;
    std::filesystem::path folder() const { return root / "constants_bin"; }
    void write(const std::string &name, const std::string &bytes) const { testing::writeFile(folder() / name, bytes); }
};

TEST_F(PocketTtsConstantsLoaderTest, LoadsAPackAndItsOptionalFile) {
    testing::writeConstantsFolder(root.path(), tokenizerModel(), 3, true);
    // 32 floats and one extra byte make 129 bytes, which still has to yield exactly 32 values.
    write("bos_emb.bin", rampFloats(32) + "x"); // a trailing partial value is ignored
    testing::LogCapture log;

    const auto bundle = Loader::load(root.path());
    ASSERT_EQ(bundle.bosEmbedding.size(), 32u);
    EXPECT_FLOAT_EQ(bundle.bosEmbedding[31], 31.0f);
    ASSERT_EQ(bundle.textEmbedTable.size(), 3u * 1024);
    // Index 2 * 1024 + 5 lies in the third row, so this shows that rows are kept one after
    // another, 1024 values each.
    EXPECT_FLOAT_EQ(bundle.textEmbedTable[2 * 1024 + 5], 2.0f);
    // The input has no leading space, yet id 0 comes first: the tokenizer puts the word-boundary
    // mark in front of the text.
    EXPECT_EQ(bundle.tokenizer.encode("a"), (std::vector<std::int64_t>{0, 1}));
    ASSERT_TRUE(bundle.bosBeforeVoice);
    EXPECT_EQ(bundle.bosBeforeVoice->size(), 1024u);
    EXPECT_TRUE(log.contains("Loaded PocketTTS constants from " + root.path().filename().string()));

    // A file that cannot be read fails the load with the read error, even the optional one.
    std::filesystem::remove(folder() / "bos_before_voice.bin");
    // A directory under the file's name exists but cannot be read as a file. It must not be
    // mistaken for an absent optional file, which would load quietly.
    std::filesystem::create_directory(folder() / "bos_before_voice.bin");
    EXPECT_THROW(Loader::load(root.path()), std::system_error);

    std::filesystem::remove(folder() / "bos_before_voice.bin");
    // Entries from the earlier loads would otherwise come first, and the checks below look at the
    // front entry.
    log.clear();
    EXPECT_FALSE(Loader::load(root.path()).bosBeforeVoice);
    EXPECT_EQ(log.entries().front().level, AppLogger::Level::debug);
    EXPECT_EQ(log.entries().front().category, "PocketTtsConstantsLoader");
    EXPECT_TRUE(log.containsFragment("bos_before_voice.bin not present"));
}

// The FIFO is fed a good table: a reader that opens it at all is caught.
// Files beyond their format's size are refused before any of them is read, a voice too large to be a
// voice before its pages are mapped.
TEST_F(PocketTtsConstantsLoaderTest, PackFilesThatAreNoRegularFileAreRefusedWithoutBeingRead) {
    testing::writeConstantsFolder(root.path(), tokenizerModel(), 3, true);
    // Turns the outcome into text for the helper: the system error's message, or "no error" when
    // the load went through. Only std::system_error counts as a refusal here; an exception outside
    // that family passes on to the caller.
    const auto refusal = [](const std::function<void()> &load) {
        try {
            load();
        } catch (const std::system_error &error) {
            return std::string(error.what());
        }
        return std::string("no error");
    };
    const auto loadPack = [&] { Loader::load(root.path()); };
    // The size is one byte over 256 MiB, 268435457, so it tests the limit at its edge.
    testing::expectHostileFilesRefused(
        folder(), "bos_emb.bin", (256u << 20) + 1, [&](const auto &) { return refusal(loadPack); },
        {testing::HostileFile::fifo, testing::HostileFile::devZeroLink, testing::HostileFile::folder,
         testing::HostileFile::oversized},
        rampFloats(32));
    // Puts a good file back after the hostile ones. Without it the next loads could fail on
    // bos_emb.bin and say nothing about the tokenizer.
    write("bos_emb.bin", rampFloats(32));
    // The tokenizer has a lower limit than the embeddings: 64 MiB, tried here with 67108865 bytes.
    testing::expectHostileFilesRefused(folder(), "tokenizer.model", (64u << 20) + 1,
                                       [&](const auto &) { return refusal(loadPack); },
                                       {testing::HostileFile::oversized});
    testing::expectHostileFilesRefused(
        folder(), "v.safetensors", (256u << 20) + 1,
        [&](const auto &) { return refusal([&] { Loader::loadVoice("v", root.path()); }); },
        {testing::HostileFile::oversized});
}

// Each row damages one file of an otherwise good pack and names the error that must result. Sizes
// are counted in floats, not bytes: 124 zero bytes are 31 values where 32 are wanted. A table must
// hold whole rows of 1024, so 1025 values are refused, and so is an empty table although 0 is a
// multiple of 1024. The optional file may be missing, but when present it needs its full 1024
// values.
TEST_F(PocketTtsConstantsLoaderTest, PackFilesAreCheckedInOrder) {
    struct Case {
        const char *name;
        // Takes the fixture as an argument so that the rows can be built without capturing the
        // test object.
        std::function<void(PocketTtsConstantsLoaderTest &)> damage;
        Expected want;
    };
    const Case cases[] = {
        {"short bos",
         [](auto &t) { t.write("bos_emb.bin", std::string(124, '\0')); },
         {LoadErrorCode::invalidSize, "bos_emb", 32, 31}},
        {"missing bos",
         [](auto &t) { std::filesystem::remove(t.folder() / "bos_emb.bin"); },
         {LoadErrorCode::fileNotFound, "bos_emb"}},
        {"empty table",
         [](auto &t) { t.write("text_embed_table.bin", ""); },
         {LoadErrorCode::invalidSize, "text_embed_table", 1024, 0}},
        {"partial row",
         [](auto &t) { t.write("text_embed_table.bin", rampFloats(1025)); },
         {LoadErrorCode::invalidSize, "text_embed_table", 1024, 1025}},
        {"missing tokenizer",
         [](auto &t) { std::filesystem::remove(t.folder() / "tokenizer.model"); },
         {LoadErrorCode::fileNotFound, "tokenizer.model"}},
        {"broken tokenizer",
         [](auto &t) { t.write("tokenizer.model", "\x0B"); },
         {LoadErrorCode::tokenizerLoadFailed,
          "The operation couldn't be completed. (Sonvale.SentencePieceProto.ParseError error 0.)"}},
        {"short bos before voice",
         [](auto &t) { t.write("bos_before_voice.bin", rampFloats(1023)); },
         {LoadErrorCode::invalidSize, "bos_before_voice", 1024, 1023}},
    };
    for (const auto &c : cases) {
        // Rewrites the whole pack before each row, so that a file removed or shortened by the
        // previous row is good again and only the new damage can cause the error.
        testing::writeConstantsFolder(root.path(), tokenizerModel(), 1, true);
        c.damage(*this);
        expectLoadError([&] { Loader::load(root.path()); }, c.want, c.name);
    }
}

// The path parts of "../alba" are stripped before the file is looked up, so alba.safetensors in
// the pack folder is opened and the log shows the short name. A snapshot voice has no audio prompt
// and a prompt length of 0. The layers share one sequence length, here 2, but each keeps its own
// offset.
TEST_F(PocketTtsConstantsLoaderTest, LoadsAVoiceSnapshotUnderItsSanitizedName) {
    write("alba.safetensors", testing::voiceSafetensors(2, {2, 1}));
    testing::LogCapture log;

    const auto voice = Loader::loadVoice("../alba", root.path());
    EXPECT_TRUE(voice.audioPrompt.empty());
    EXPECT_EQ(voice.promptLength, 0);
    ASSERT_TRUE(voice.cacheSnapshot);
    const auto &snapshot = *voice.cacheSnapshot;
    EXPECT_EQ(snapshot.cacheSeqLen, 2);
    ASSERT_EQ(snapshot.layers.size(), 2u);
    EXPECT_EQ(snapshot.layers[0].offset, 2);
    EXPECT_EQ(snapshot.layers[1].offset, 1);
    // Two halves of 2 positions with 1024 values each make 4096 floats, so index 2048 below is the
    // first value of the second half.
    ASSERT_EQ(snapshot.layers[1].cache.size(), 2u * 2 * 1024);
    EXPECT_FLOAT_EQ(snapshot.layers[1].cache[2048], 3.0f);
    EXPECT_TRUE(log.contains("Loaded PocketTTS voice 'alba' from safetensors (2 layers, seq=2)"));

    // Slash, dots, backslash and space are dropped, while the accented letter, the underscore and
    // the digit stay.
    EXPECT_EQ(Loader::sanitizedVoiceName("caf\u00E9_2/..\\x y"), "caf\u00E9_2xy");
    // Nothing is left of ".." after sanitizing. The error then quotes the name as given, whereas a
    // usable name without a file is reported by its file name.
    expectLoadError([&] { Loader::loadVoice("..", root.path()); },
                    {LoadErrorCode::fileNotFound, "invalid voice name: .."}, "dots only");
    expectLoadError([&] { Loader::loadVoice("ghost", root.path()); },
                    {LoadErrorCode::fileNotFound, "ghost.safetensors"}, "missing voice");
}

// Each row holds a complete file with one defect and the exact message it must produce. The files
// are built first, from raw header JSON where an entry itself is malformed and from whole tensors
// where the layers do not fit together.
TEST_F(PocketTtsConstantsLoaderTest, DamagedVoiceFilesAreRefusedWithTheirMessage) {
    // A header with the single entry x, whose JSON is taken as written, so it can break the
    // format.
    const auto entry = [](const std::string &json) { return SafetensorsFile().member("x", json); };
    // Fixes dtype and shape and varies only the offsets. The padding is the data section, whose
    // size decides whether an end position lies inside the file.
    const auto offsets = [&](const std::string &pair, std::size_t dataBytes) {
        return entry("{\"dtype\":\"F32\",\"shape\":[1],\"data_offsets\":" + pair + "}").padding(dataBytes).bytes();
    };
    std::string topBit(8, '\0');
    // The length prefix is little-endian, so byte 7 is the highest. 0x80 there makes the length
    // 2^63, one more than a signed 64-bit integer can hold.
    topBit[7] = '\x80';
    // The tensor claims to end at data byte 10 while only 9 exist, so it misses by one byte.
    const std::string oneByteHeader = offsets("[0,10]", 9);
    // Recovered from the file size by taking off the 9 data bytes and the 8-byte prefix. The error
    // gives positions from the start of the file, hence 8 + headerLength + 10 in the table.
    const auto headerLength = static_cast<std::int64_t>(oneByteHeader.size() - 9 - 8);
    // Adding the prefix and header to this end would overflow, so the reported position is
    // expected to stop at intMax.
    const std::string hugeEnd = offsets("[0,9223372036854775807]", 1);

    // Layers 0 and 2 without 1: the error expects index 1 and finds 2.
    SafetensorsFile gap;
    addLayer(addLayer(gap, 0, 1), 2, 1);
    SafetensorsFile offsetsOnly;
    addLayer(addLayer(offsetsOnly, 0, 1), 1, 1, false, true);
    SafetensorsFile mismatch;
    addLayer(addLayer(mismatch, 0, 2), 1, 1);
    SafetensorsFile wrongWidth;
    // The last dimension is 32 where 64 is wanted. The data is still 8192 bytes, twice what this
    // shape needs, but the shape is what gets reported.
    wrongWidth.tensor("transformer.layers.0.self_attn/cache", "F32", {2, 1, 1, 16, 32}, zeroCache(1))
        .tensor("transformer.layers.0.self_attn/offset", "I64", {1}, i64(1));
    SafetensorsFile halfCache;
    // Shape and byte count match a good cache, so only the dtype can be the cause.
    halfCache.tensor("transformer.layers.0.self_attn/cache", "F16", {2, 1, 1, 16, 64}, zeroCache(1))
        .tensor("transformer.layers.0.self_attn/offset", "I64", {1}, i64(1));
    SafetensorsFile intOffset;
    addLayer(intOffset, 0, 1, true, false).tensor("transformer.layers.0.self_attn/offset", "I32", {1}, i64(1));
    SafetensorsFile shortOffset;
    // The length 4 is spelled out because the literal contains zero bytes. Shape and dtype are
    // right, which leaves the byte count as the only defect.
    addLayer(shortOffset, 0, 1, true, false)
        .tensor("transformer.layers.0.self_attn/offset", "I64", {1}, std::string("\1\0\0\0", 4));
    SafetensorsFile noCache;
    // Metadata, a plain number and an unrelated tensor must not stop the load by themselves; the
    // error has to be the missing cache. Layer 0 still has an offset, so the missing caches are
    // reported rather than differing indices.
    noCache.member("__metadata__", "{\"format\":\"pt\"}").member("note", "3").tensor("other", "F32", {1}, "abcd");
    addLayer(noCache, 0, 1, false, true);

    const auto m = [](const std::string &message) {
        return Expected{LoadErrorCode::malformed, "v.safetensors: " + message};
    };
    const auto size = [](const std::string &message, std::int64_t expected, std::int64_t actual) {
        return Expected{LoadErrorCode::invalidSize, "v.safetensors: " + message, expected, actual};
    };
    // The bytes are the whole file, length prefix included.
    struct Case {
        const char *name;
        std::string bytes;
        Expected want;
    };
    // In "header overflow" the prefix announces 100 bytes but the file is cut to 20, so the
    // numbers are the file size and the announced length. In "negative span" they are the begin 10
    // and the end 5.
    const Case cases[] = {
        {"seven bytes", std::string(7, '\0'), size("too small", 8, 7)},
        {"top bit", topBit, size("header length 9223372036854775808 exceeds Int.max", intMax, 8)},
        {"header overflow", SafetensorsFile::assemble(std::string(100, ' '), "").substr(0, 20),
         size("header overflow", 20, 100)},
        {"not an object", SafetensorsFile::assemble("[]", ""), m("header is not a JSON object")},
        {"no offsets", entry("{\"dtype\":\"F32\",\"shape\":[1]}").bytes(), m("malformed entry 'x'")},
        {"three offsets", offsets("[0,1,2]", 2), m("malformed entry 'x'")},
        {"dtype not text", entry("{\"dtype\":1,\"shape\":[1],\"data_offsets\":[0,0]}").bytes(),
         m("malformed entry 'x'")},
        {"shape text", entry("{\"dtype\":\"F32\",\"shape\":[\"a\"],\"data_offsets\":[0,0]}").bytes(),
         m("bad shape for 'x'")},
        {"shape fraction", entry("{\"dtype\":\"F32\",\"shape\":[1.5],\"data_offsets\":[0,0]}").bytes(),
         m("bad shape for 'x'")},
        {"shape out of range", entry("{\"dtype\":\"F32\",\"shape\":[1e30],\"data_offsets\":[0,0]}").bytes(),
         m("bad shape for 'x'")},
        {"offset text", offsets("[\"0\",1]", 1), m("bad offsets for 'x'")},
        {"negative begin", offsets("[-1,4]", 4), m("bad offsets for 'x'")},
        {"negative span", offsets("[10,5]", 10), size("negative span for 'x'", 10, 5)},
        {"past the end", oneByteHeader,
         size("tensor 'x' overflows file", static_cast<std::int64_t>(oneByteHeader.size()), 8 + headerLength + 10)},
        {"end at the limit", hugeEnd,
         size("tensor 'x' overflows file", static_cast<std::int64_t>(hugeEnd.size()), intMax)},
        {"no cache", noCache.bytes(), size("no transformer.layers.*.self_attn/cache entries", 1, 0)},
        {"offsets without caches", offsetsOnly.bytes(),
         m("cache/offset layer indices differ (caches: [0], offsets: [0, 1])")},
        {"gap", gap.bytes(), size("layer indices not contiguous (gap at 1)", 1, 2)},
        {"width", wrongWidth.bytes(), m("unexpected cache shape [2, 1, 1, 16, 32]")},
        {"mismatch", mismatch.bytes(), m("cache shape mismatch at layer 1 ([2, 1, 1, 16, 64] vs [2, 1, 2, 16, 64])")},
        {"half cache", halfCache.bytes(), m("layer 0 cache dtype F16 (want F32)")},
        {"int offset", intOffset.bytes(), m("layer 0 offset shape/dtype unexpected ([1], I32)")},
        {"short offset", shortOffset.bytes(), m("layer 0 offset holds 4 bytes (want 8)")},
    };
    for (const auto &c : cases) {
        write("v.safetensors", c.bytes);
        expectLoadError([&] { Loader::loadVoice("v", root.path()); }, c.want, c.name);
    }

    write("v.safetensors", SafetensorsFile::assemble("{", ""));
    try {
        Loader::loadVoice("v", root.path());
        ADD_FAILURE() << "broken JSON loaded";
    } catch (const Loader::LoadError &error) {
        EXPECT_EQ(error.kind(), LoadErrorCode::malformed);
        // The rest of the message comes from the JSON parser, so only the fixed beginning is
        // compared.
        EXPECT_TRUE(error.text().starts_with("v.safetensors: header JSON parse failed: ")) << error.text();
    }
}

// Changes one byte in each of 200 copies of a good voice. A copy may still load or may raise a
// LoadError; another kind of exception leaves the loop and fails the test.
TEST_F(PocketTtsConstantsLoaderTest, RandomlyDamagedVoiceHeadersFailOnlyWithLoadErrors) {
    const std::string voice = testing::voiceSafetensors(1, {1, 1});
    // Rebuilds the header length from the two lowest bytes of the prefix, which is enough for a
    // header under 65536 bytes. With bytes 0x10 and 0x02 it would be 16 + 512 = 528, and the
    // header would end at 536.
    const auto headerEnd = 8 + static_cast<std::size_t>(static_cast<unsigned char>(voice[0])) +
                           256 * static_cast<std::size_t>(static_cast<unsigned char>(voice[1]));
    // A fixed seed repeats the same damage on every run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 random(92);
    // Starts at 0, so the length prefix is hit as well as the JSON.
    std::uniform_int_distribution<std::size_t> position(0, headerEnd - 1);
    // Characters that mean something in JSON and in numbers, so the damage often changes
    // structure, shapes or offsets and not just a name.
    const std::string digits = "0123456789-[],:\"e.";
    std::uniform_int_distribution<std::size_t> character(0, digits.size() - 1);
    for (int round = 0; round < 200; ++round) {
        std::string damaged = voice;
        damaged[position(random)] = digits[character(random)];
        write("v.safetensors", damaged);
        try {
            Loader::loadVoice("v", root.path());
        } catch (const Loader::LoadError &) {
        }
    }
}

// The sizes are printed only for the kind that carries them; a missing file shows just its name in
// quotes.
TEST(PocketTtsConstantsLoaderError, DescribesTheCaseWithItsValues) {
    EXPECT_STREQ(Loader::LoadError::invalidSize("bos_emb", 32, 31).what(),
                 "invalidSize(\"bos_emb\", expected: 32, actual: 31)");
    EXPECT_STREQ(Loader::LoadError::fileNotFound("tokenizer.model").what(), "fileNotFound(\"tokenizer.model\")");
}

} // namespace pocket_tts_constants_loader_test
} // namespace
} // namespace sonvale
