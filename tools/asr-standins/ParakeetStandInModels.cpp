/*
 * Writes Core ML networks that turn a fixed window of audio into encoder frames whose first
 * channels tell which tone word sounds, together with the vocabulary and the decoder and joint
 * that read them. addBandLevels measures the tones and the frame count, and addEncoderFrames
 * scales those levels into hidden channels; they run in separate models joined by "mel" and
 * "mel_length", or back to back in one fused model. Both work by adding named tensors to a
 * ModelWriter, so later steps depend on names that earlier ones made. The real-size set keeps this
 * path and adds a random spectrogram and conformer beside it for realistic cost.
 */
#include "asr-standins/ParakeetStandInModels.hpp"

#include "asr-standins/ToneWords.hpp"
#include "diarizer-standins/RealSizeModels.hpp"
#include "platform/ml/blocks/ModelBlocks.hpp"
#include "platform/ml/writer/ModelWriter.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <numbers>
#include <vector>

namespace sonvale::standins::asr {
namespace {

using namespace platform::ml::writer;

constexpr std::int64_t kFrame = kSamplesPerFrame;
constexpr std::int64_t kWindow = kParakeetWindowSamples;
constexpr std::int64_t kFrames = kParakeetWindowFrames;
// Serves twice: it keeps the logarithm finite in silence, and its own logarithm is the zero point
// of the levels. With the margin of 3, a tone registers once its energy passes about 1.9e-5, an
// amplitude near 0.0044.
constexpr float kEnergyFloor = 1e-6F;
// A tone of amplitude 0.2 reaches a level of about 7.6, a neighbouring word's leak stays at 0.
constexpr float kLevelMargin = 3.0F;
// A level of 4 or more becomes a full 1 after the clip. The 7.6 of a tone of amplitude 0.2 gives
// 1.9 and is cut to 1, so loudness hardly matters beyond an amplitude of about 0.033.
constexpr float kLevelScale = 0.25F;

// Hann-windowed cosine and sine rows per word, one encoder frame long, scaled so that a tone of
// amplitude a at the word's frequency gives a² as the sum of the two squared projections.
std::vector<float> wordDetectors() {
    std::vector<double> window(static_cast<std::size_t>(kFrame));
    double windowSum = 0.0;
    for (std::int64_t n = 0; n < kFrame; ++n) {
        // The half-sample offset makes the window symmetric within the frame. The taper limits how
        // much a tone leaks into the other words' bands.
        window[static_cast<std::size_t>(n)] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (n + 0.5) / kFrame);
        windowSum += window[static_cast<std::size_t>(n)];
    }
    // A tone in phase with the cosine row sums to a · windowSum / 2, so 2 / windowSum brings that
    // to a. Out of phase, the amplitude divides between the rows as a·cos φ and a·sin φ, whose
    // squares still add up to a².
    const double gain = 2.0 / windowSum;
    std::vector<float> weights;
    for (const auto &word : toneWords())
        for (const bool sine : {false, true})
            for (std::int64_t n = 0; n < kFrame; ++n) {
                // The phase restarts at each frame. This does no harm, because the later sum of
                // squares discards phase. Rows are pushed as cosine then sine for each word, the
                // order that the membership matrix in addBandLevels relies on.
                const double phase = 2.0 * std::numbers::pi * word.frequencyHz * static_cast<double>(n) / kSampleRate;
                weights.push_back(static_cast<float>(gain * window[static_cast<std::size_t>(n)] *
                                                     (sine ? std::sin(phase) : std::cos(phase))));
            }
    return weights;
}

std::vector<float> frameIndices() {
    std::vector<float> indices(static_cast<std::size_t>(kFrames));
    for (std::int64_t t = 0; t < kFrames; ++t)
        indices[static_cast<std::size_t>(t)] = static_cast<float>(t);
    return indices;
}

// "<prefix>_mask" Float32 [1, 1, 188]: 1 on frames below the Int32 [1] length `length`, else 0.
std::string addFrameMask(ModelWriter &model, const std::string &length, const std::string &prefix) {
    // Clipping length - t to 0 … 1 gives a step, because both are whole numbers: length 3 yields
    // 3, 2, 1, 0, -1 … and so 1, 1, 1, 0, 0 …. A length of 0 masks everything, and one beyond the
    // window masks nothing. The prefix keeps tensor names apart when the fused model builds two
    // masks.
    model.op("cast", {{"x", ref(length)}, {"dtype", str("fp32")}}, {{prefix + "_length", DType::fp32, {1}}})
        .op("reshape", {{"x", ref(prefix + "_length")}, {"shape", ints({1, 1, 1})}},
            {{prefix + "_length3", DType::fp32, {1, 1, 1}}})
        .constant(prefix + "_indices", DType::fp32, {1, 1, kFrames}, frameIndices())
        .op("sub", {{"x", ref(prefix + "_length3")}, {"y", ref(prefix + "_indices")}},
            {{prefix + "_left", DType::fp32, {1, 1, kFrames}}})
        .op("clip", {{"x", ref(prefix + "_left")}, {"alpha", f32(0.0F)}, {"beta", f32(1.0F)}},
            {{prefix + "_mask", DType::fp32, {1, 1, kFrames}}});
    return prefix + "_mask";
}

// The band levels of "audio_signal" as `levels` [1, 16, 188] and the frame count as `length`, masked
// to the frames "audio_length" covers.
void addBandLevels(ModelWriter &model, const std::string &levels, const std::string &length) {
    // The level is max(0, ln(energy + floor) - ln(floor) - margin). Silence gives ln(1) - 3 = -3
    // and so 0; amplitude 0.2 gives ln(0.040001 / 0.000001) - 3 ≈ 7.6.
    const auto words = static_cast<std::int64_t>(toneWords().size());
    const std::int64_t channels = 2 * words;
    // Row w adds the two squared projections of word w, found at columns 2w and 2w + 1. Slots past
    // the last word have empty rows and so stay at level 0. The word count must not exceed
    // kWordSlots, or the writes would run past the vector.
    std::vector<float> membership(static_cast<std::size_t>(kWordSlots * channels), 0.0F);
    for (std::int64_t w = 0; w < words; ++w)
        for (std::int64_t k = 0; k < 2; ++k)
            membership[static_cast<std::size_t>(w * channels + 2 * w + k)] = 1.0F;
    const Dims frameMajor{1, kFrames, kWordSlots};
    // The stride equals the kernel length, so frames do not overlap, and the padding at the end
    // completes the last one to give kFrames outputs. The transposes are there because linear
    // works on the last axis. Adding kFrame - 1 before floor_div rounds the length up: a single
    // sample counts as one frame, and no samples as none.
    model
        .op("reshape", {{"x", ref("audio_signal")}, {"shape", ints({1, 1, kWindow})}},
            {{"audio", DType::fp32, {1, 1, kWindow}}})
        .constant("detectors", DType::fp32, {channels, 1, kFrame}, wordDetectors())
        .op("conv",
            {{"x", ref("audio")},
             {"weight", ref("detectors")},
             {"strides", ints({kFrame})},
             {"pad_type", str("custom")},
             {"pad", ints({0, kFrames * kFrame - kWindow})},
             {"dilations", ints({1})},
             {"groups", i32(1)}},
            {{"projections", DType::fp32, {1, channels, kFrames}}})
        .op("square", {{"x", ref("projections")}}, {{"powers", DType::fp32, {1, channels, kFrames}}})
        .op("transpose", {{"x", ref("powers")}, {"perm", ints({0, 2, 1})}},
            {{"framePowers", DType::fp32, {1, kFrames, channels}}})
        .constant("membership", DType::fp32, {kWordSlots, channels}, membership)
        .op("linear", {{"x", ref("framePowers")}, {"weight", ref("membership")}},
            {{"energies", DType::fp32, frameMajor}})
        .op("add", {{"x", ref("energies")}, {"y", f32(kEnergyFloor)}}, {{"floored", DType::fp32, frameMajor}})
        .op("log", {{"x", ref("floored")}}, {{"logEnergies", DType::fp32, frameMajor}})
        .op("sub", {{"x", ref("logEnergies")}, {"y", f32(std::log(kEnergyFloor) + kLevelMargin)}},
            {{"margins", DType::fp32, frameMajor}})
        .op("relu", {{"x", ref("margins")}}, {{"levelsFrameMajor", DType::fp32, frameMajor}})
        .op("transpose", {{"x", ref("levelsFrameMajor")}, {"perm", ints({0, 2, 1})}},
            {{"unmaskedLevels", DType::fp32, {1, kWordSlots, kFrames}}})
        .op("add", {{"x", ref("audio_length")}, {"y", i32(static_cast<int>(kFrame - 1))}},
            {{"roundedLength", DType::int32, {1}}})
        .op("floor_div", {{"x", ref("roundedLength")}, {"y", i32(static_cast<int>(kFrame))}},
            {{length, DType::int32, {1}}});
    const std::string mask = addFrameMask(model, length, "audioMask");
    model.op("mul", {{"x", ref("unmaskedLevels")}, {"y", ref(mask)}},
             {{levels, DType::fp32, {1, kWordSlots, kFrames}}});
}

// "encoder" [1, H, 188] from band levels [1, 16, 188], zero past `length`; also "encoder_length".
void addEncoderFrames(ModelWriter &model, const std::string &levels, const std::string &length, int hidden,
                      const std::string &encoder) {
    // An identity block over the first kWordSlots hidden channels, with zeros in the rest.
    // `hidden` must be at least kWordSlots, since the loop writes that many rows.
    std::vector<float> toHidden(static_cast<std::size_t>(hidden * kWordSlots), 0.0F);
    for (std::int64_t k = 0; k < kWordSlots; ++k)
        toHidden[static_cast<std::size_t>(k * kWordSlots + k)] = 1.0F;
    // In the fused model the levels are already masked and this changes nothing, but a separate
    // encoder takes its levels and length as plain inputs and must apply the length itself.
    const std::string mask = addFrameMask(model, length, "encoderMask");
    model.op("mul", {{"x", ref(levels)}, {"y", ref(mask)}}, {{"maskedLevels", DType::fp32, {1, kWordSlots, kFrames}}})
        .op("mul", {{"x", ref("maskedLevels")}, {"y", f32(kLevelScale)}},
            {{"scaledLevels", DType::fp32, {1, kWordSlots, kFrames}}})
        .op("clip", {{"x", ref("scaledLevels")}, {"alpha", f32(0.0F)}, {"beta", f32(1.0F)}},
            {{"slotLevels", DType::fp32, {1, kWordSlots, kFrames}}})
        .op("transpose", {{"x", ref("slotLevels")}, {"perm", ints({0, 2, 1})}},
            {{"slotFrames", DType::fp32, {1, kFrames, kWordSlots}}})
        .constant("toHidden", DType::fp32, {hidden, kWordSlots}, toHidden)
        .op("linear", {{"x", ref("slotFrames")}, {"weight", ref("toHidden")}},
            {{"hiddenFrames", DType::fp32, {1, kFrames, hidden}}})
        .op("transpose", {{"x", ref("hiddenFrames")}, {"perm", ints({0, 2, 1})}},
            {{encoder, DType::fp32, {1, hidden, kFrames}}})
        .op("identity", {{"x", ref(length)}}, {{"encoder_length", DType::int32, {1}}});
}

// A file that cannot be opened puts the stream in a failed state, so the check after the write
// reports that case too.
void writeText(const std::filesystem::path &file, const std::string &text) {
    std::ofstream stream(file, std::ios::binary);
    stream << text;
    if (!stream)
        throw std::runtime_error("cannot write " + file.string());
}

} // namespace

// What is called "mel" here is the band levels, one row per word slot, not a spectrogram. Its
// shape has to match the input of writeParakeetEncoderModel.
void writeParakeetPreprocessorModel(const std::filesystem::path &bundle) {
    ModelWriter model;
    model.input("audio_signal", DType::fp32, {1, kWindow}).input("audio_length", DType::int32, {1});
    addBandLevels(model, "mel", "mel_length");
    model.output("mel").output("mel_length").write(bundle);
}

void writeParakeetEncoderModel(const std::filesystem::path &bundle, int encoderHidden) {
    ModelWriter model;
    model.input("mel", DType::fp32, {1, kWordSlots, kFrames}).input("mel_length", DType::int32, {1});
    addEncoderFrames(model, "mel", "mel_length", encoderHidden, "encoder");
    model.output("encoder").output("encoder_length").write(bundle);
}

// Runs both halves in one graph. The levels and frame count become inner tensors, leaving the same
// two outputs as the separate encoder.
void writeFusedParakeetPreprocessorModel(const std::filesystem::path &bundle, int encoderHidden) {
    ModelWriter model;
    model.input("audio_signal", DType::fp32, {1, kWindow}).input("audio_length", DType::int32, {1});
    addBandLevels(model, "levels", "frameCount");
    addEncoderFrames(model, "levels", "frameCount", encoderHidden, "encoder");
    model.output("encoder").output("encoder_length").write(bundle);
}

// The array position is the token id and the blank has no entry: a blank of 1024 gives ids 0 to
// 1023. Word pieces replace their placeholders, and at() throws std::out_of_range for a word token
// at or above the blank.
std::string parakeetVocabularyJson(int blankId) {
    std::vector<std::string> pieces(static_cast<std::size_t>(blankId));
    for (int id = 0; id < blankId; ++id)
        pieces[static_cast<std::size_t>(id)] = "<" + std::to_string(id) + ">";
    for (const auto &[token, piece] : toneWordPieces())
        pieces.at(static_cast<std::size_t>(token)) = piece;
    return nlohmann::json(pieces).dump();
}

void writeParakeetStandInSet(const std::filesystem::path &folder, const TdtModelShape &shape,
                             const ParakeetStandInFiles &files) {
    std::filesystem::create_directories(folder);
    // An empty encoder name selects the fused form, where the preprocessor file already yields
    // encoder frames. In both forms the hidden width comes from the same shape that the decoder
    // and joint receive, so the networks fit together.
    if (files.encoder.empty()) {
        writeFusedParakeetPreprocessorModel(folder / files.preprocessor, shape.encoderHidden);
    } else {
        writeParakeetPreprocessorModel(folder / files.preprocessor);
        writeParakeetEncoderModel(folder / files.encoder, shape.encoderHidden);
    }
    writeTdtDecoderModel(folder / files.decoder, shape);
    writeTdtJointModel(folder / files.joint, shape);
    writeText(folder / files.vocabulary, parakeetVocabularyJson(shape.blankId));
}

} // namespace sonvale::standins::asr

namespace sonvale::standins::asr {
namespace {

constexpr std::int64_t kSpectrumWindow = 400;
constexpr std::int64_t kSpectrumHop = 160;
constexpr std::int64_t kSpectrumBins = 256;
constexpr std::int64_t kMelBins = 128;
constexpr std::int64_t kMelFrames = 8 * kFrames; // 1504: the encoder subsamples by 8
constexpr float kFaintScale = 1e-2F;

// "mel" [1, 128, 1504]: the log of squared random projections of 400-sample windows, pooled into 128
// bins; reads the "audio" reshape that addBandLevels made.
void addRandomSpectrogram(ModelWriter &model, RandomWeights &random) {
    // Chosen so that the padded audio is 1503 × 160 + 400 = 240880 samples long, which gives
    // (240880 - 400) / 160 + 1 = 1504 frames. The 200 samples put in front centre the first window
    // on the first sample.
    const std::int64_t padAfter = (kMelFrames - 1) * kSpectrumHop + kSpectrumWindow - kWindow - kSpectrumWindow / 2;
    // Both weight sets come from the caller's generator, so the order in which they are drawn
    // affects their values. For silent audio the power is 0 and the floor makes the result
    // ln(1e-6) instead of minus infinity.
    model
        .constant("spectrumBasis", DType::fp32, {kSpectrumBins, 1, kSpectrumWindow},
                  random.uniform(kSpectrumBins * kSpectrumWindow, kSpectrumWindow))
        .op("conv",
            {{"x", ref("audio")},
             {"weight", ref("spectrumBasis")},
             {"strides", ints({kSpectrumHop})},
             {"pad_type", str("custom")},
             {"pad", ints({kSpectrumWindow / 2, padAfter})},
             {"dilations", ints({1})},
             {"groups", i32(1)}},
            {{"spectrum", DType::fp32, {1, kSpectrumBins, kMelFrames}}})
        .op("square", {{"x", ref("spectrum")}}, {{"power", DType::fp32, {1, kSpectrumBins, kMelFrames}}})
        .constant("melBank", DType::fp32, {kMelBins, kSpectrumBins, 1}, random.positive(kMelBins * kSpectrumBins))
        .op("conv",
            {{"x", ref("power")},
             {"weight", ref("melBank")},
             {"strides", ints({1})},
             {"pad_type", str("valid")},
             {"dilations", ints({1})},
             {"groups", i32(1)}},
            {{"melPower", DType::fp32, {1, kMelBins, kMelFrames}}})
        .op("add", {{"x", ref("melPower")}, {"y", f32(kEnergyFloor)}},
            {{"melFloored", DType::fp32, {1, kMelBins, kMelFrames}}})
        .op("log", {{"x", ref("melFloored")}}, {{"mel", DType::fp32, {1, kMelBins, kMelFrames}}});
}

} // namespace

double writeRealSizeParakeetSet(const std::filesystem::path &folder, const ParakeetStandInFiles &files) {
    std::filesystem::create_directories(folder);
    const TdtModelShape shape = kTdt06bShape;
    RandomWeights random(3);

    ModelWriter preprocessor;
    preprocessor.input("audio_signal", DType::fp32, {1, kWindow}).input("audio_length", DType::int32, {1});
    // Must come before addRandomSpectrogram, which reads the "audio" tensor made here.
    addBandLevels(preprocessor, "bands", "mel_length");
    addRandomSpectrogram(preprocessor, random);
    preprocessor.output("mel").output("mel_length").output("bands").write(folder / files.preprocessor);

    platform::ml::blocks::ConformerTransformerShape encoderShape;
    encoderShape.input = "mel";
    encoderShape.output = "conformer";
    encoderShape.mels = kMelBins;
    encoderShape.frames = kMelFrames;
    encoderShape.width = shape.encoderHidden;
    encoderShape.heads = 8;
    encoderShape.conformerLayers = 24;
    encoderShape.transformerWidth = shape.encoderHidden;
    // With no transformer layers, the block's depth is the 24 conformer layers.
    encoderShape.transformerLayers = 0;
    encoderShape.outputs = shape.encoderHidden;
    auto block = platform::ml::blocks::subsampledConformerTransformer(encoderShape);
    ModelWriter &encoder = block.model;
    encoder.input("mel_length", DType::int32, {1}).input("bands", DType::fp32, {1, kWordSlots, kFrames});
    // Named "standinEncoder" to leave "encoder" free for the sum. This call also creates the
    // "encoder_length" output.
    addEncoderFrames(encoder, "bands", "mel_length", shape.encoderHidden, "standinEncoder");
    encoder
        .op("transpose", {{"x", ref("conformer")}, {"perm", ints({0, 2, 1})}},
            {{"conformerFrames", DType::fp32, {1, shape.encoderHidden, kFrames}}})
        .op("mul", {{"x", ref("conformerFrames")}, {"y", f32(kFaintScale)}},
            {{"faintFrames", DType::fp32, {1, shape.encoderHidden, kFrames}}})
        .op("add", {{"x", ref("standinEncoder")}, {"y", ref("faintFrames")}},
            {{"encoder", DType::fp32, {1, shape.encoderHidden, kFrames}}})
        .output("encoder")
        .output("encoder_length")
        .write(folder / files.encoder);

    writeRealSizeTdtDecoderModel(folder / files.decoder, shape);
    writeRealSizeTdtJointModel(folder / files.joint, shape);
    writeText(folder / files.vocabulary, parakeetVocabularyJson(shape.blankId));
    return block.flops;
}

} // namespace sonvale::standins::asr
