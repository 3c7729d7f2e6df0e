#include "tts-standins/VarnelStandIns.hpp"

#include "platform/ml/writer/ModelWriter.hpp"
#include "tts-standins/StandInNetwork.hpp"

#include <string>
#include <vector>

namespace sonvale::ttsstandins {

namespace {

namespace fs = std::filesystem;
using namespace platform::ml::writer;
using D = VarnelDesign;

constexpr std::int64_t any = -1;
constexpr std::int64_t prosodyChannels = 224;
constexpr std::int64_t textChannels = 512;
constexpr std::int64_t samplesPerFrame = 600;
constexpr std::int64_t maxTokens = 512;
constexpr std::int64_t maxFrames = 4000;

// duration [1, N] from the table; d [1, 224, N] with channel 0 at the level; asr_tok [1, 512, N] of zeros.
void writeText(const fs::path &bundle) {
    std::vector<float> table;
    for (std::int64_t id = 0; id < D::tableSize; ++id)
        table.push_back(D::duration(id));
    std::vector<float> prosodyColumn(prosodyChannels, 0.0F);
    prosodyColumn[0] = D::level;
    ModelWriter model;
    model.rangeInput("input_ids", DType::int32, {1, 8}, {{1, 1}, {3, maxTokens}})
        .constant("table", DType::fp32, {D::tableSize}, table)
        .op("gather", {{"x", ref("table")}, {"indices", ref("input_ids")}, {"axis", i32(0)}},
            {{"duration", DType::fp32, {1, any}}})
        .op("mul", {{"x", ref("duration")}, {"y", f32(0.0F)}}, {{"zero", DType::fp32, {1, any}}})
        .op("add", {{"x", ref("zero")}, {"y", f32(1.0F)}}, {{"ones", DType::fp32, {1, any}}})
        .op("expand_dims", {{"x", ref("ones")}, {"axes", ints({1})}}, {{"token_row", DType::fp32, {1, 1, any}}})
        .op("mul", {{"x", ref("token_row")}, {"y", floats({1, prosodyChannels, 1}, prosodyColumn)}},
            {{"d", DType::fp32, {1, prosodyChannels, any}}})
        .op("mul",
            {{"x", ref("token_row")}, {"y", floats({1, textChannels, 1}, std::vector<float>(textChannels, 0.0F))}},
            {{"asr_tok", DType::fp32, {1, textChannels, any}}})
        .output("duration")
        .output("d")
        .output("asr_tok")
        .write(bundle);
}

// audio [1, 600·T]: the noise of each frame times prosody channel 0 of that frame.
void writeAcoustic(const fs::path &bundle) {
    ModelWriter model;
    model.rangeInput("en", DType::fp32, {1, prosodyChannels, 8}, {{1, 1}, {prosodyChannels, prosodyChannels}, {1, maxFrames}})
        .rangeInput("asr", DType::fp32, {1, textChannels, 8}, {{1, 1}, {textChannels, textChannels}, {1, maxFrames}})
        .rangeInput("noise", DType::fp32, {1, 1, 8 * samplesPerFrame},
                    {{1, 1}, {1, 1}, {samplesPerFrame, maxFrames * samplesPerFrame}})
        .constantInts("first_channel", DType::int32, {1}, {0})
        .op("gather", {{"x", ref("en")}, {"indices", ref("first_channel")}, {"axis", i32(1)}},
            {{"loudness", DType::fp32, {1, 1, any}}})
        .op("transpose", {{"x", ref("loudness")}, {"perm", ints({0, 2, 1})}}, {{"frame_level", DType::fp32, {1, any, 1}}})
        .op("reshape", {{"x", ref("noise")}, {"shape", ints({1, -1, samplesPerFrame})}},
            {{"frame_noise", DType::fp32, {1, any, samplesPerFrame}}})
        .op("mul", {{"x", ref("frame_noise")}, {"y", ref("frame_level")}},
            {{"scaled", DType::fp32, {1, any, samplesPerFrame}}})
        .op("reshape", {{"x", ref("scaled")}, {"shape", ints({1, -1})}}, {{"audio", DType::fp32, {1, any}}})
        .output("audio")
        .write(bundle);
}

} // namespace

float VarnelDesign::duration(std::int64_t id) {
    return 1.5F + static_cast<float>(id % 3);
}

void writeVarnelVariant(const fs::path &variantFolder) {
    writeText(variantFolder / "VarnelText.mlmodelc");
    writeAcoustic(variantFolder / "VarnelAcoustic.mlmodelc");
    writeFile(variantFolder / "vocab.json",
              R"({" ": 16, "!": 5, ",": 3, ".": 4, "?": 6, "h": 50, "l": 54, "o": 57, "r": 60, "w": 65, "d": 46,)"
              R"( "ə": 83, "ɹ": 123, "ɜ": 87, "T": 35, "t": 62})");
}

} // namespace sonvale::ttsstandins
