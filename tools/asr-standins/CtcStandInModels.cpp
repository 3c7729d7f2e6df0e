/*
 * Writes CTC speech models whose fixed weights turn tones into word scores, plus the vocabulary
 * and tokenizer JSON that go with them. Audio first passes through a mel model that measures,
 * frame by frame, the energy at each word's frequency; an encoder model then maps those levels to
 * class scores with one linear layer. A shared contract names the tensors and frame counts of
 * both, so the two halves of a pair fit only when written from the same one. Further writers build
 * a 512-point spectrum front end and Conformer encoders of a requested size, and return their
 * operation counts for speed figures.
 */
#include "asr-standins/CtcStandInModels.hpp"

#include "asr-standins/ToneWords.hpp"
#include "platform/ml/writer/ModelWriter.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace sonvale::standins::asr {
namespace {

using namespace platform::ml::writer;

// Serves as both kernel length and stride of the detector convolution, so neighbouring frames
// share no samples.
constexpr std::int64_t kFrame = kSamplesPerFrame;
// Added before the logarithm, which would otherwise be minus infinity on digital silence.
constexpr float kEnergyFloor = 1e-6F;
// Levels start 3 natural-log units above the floor: a tone of amplitude 0.2 reaches about 7.6, a
// neighbouring word's tone leaks far below 0.
constexpr float kLevelMargin = 3.0F;
// A word's class scores its level minus 4, so a sounding word (about 3.6) beats the blank's fixed 2
// and silence leaves the blank far ahead.
constexpr float kWordOffset = -4.0F;
// With the decoder contract a word overtakes the blank once its level passes 6, which is a tone
// amplitude of about 0.09: ln(0.0081) + 13.8 − 3 ≈ 6.
constexpr float kBlankScore = 2.0F;
// Bias of classes that belong to no word. Their weight rows are zero, so they score this whatever
// the audio holds.
constexpr float kOffScore = -100.0F;

// Hann-windowed cosine and sine rows per word, one encoder frame long, scaled so that a tone of
// amplitude a at the word's frequency gives a² as the sum of the two squared projections.
std::vector<float> wordDetectors() {
    std::vector<double> window(static_cast<std::size_t>(kFrame));
    double windowSum = 0.0;
    for (std::int64_t n = 0; n < kFrame; ++n) {
        // The half-sample shift makes the window symmetric over the frame and keeps its end points
        // just above zero.
        window[static_cast<std::size_t>(n)] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (n + 0.5) / kFrame);
        windowSum += window[static_cast<std::size_t>(n)];
    }
    // A windowed tone correlated with its own frequency yields about half the window's sum, so 2 /
    // windowSum brings the projection back to the tone's amplitude.
    const double gain = 2.0 / windowSum;
    std::vector<float> weights;
    // Rows come out interleaved, cosine at 2w and sine at 2w + 1 for word w; the membership matrix
    // of the mel model counts on that order.
    for (const auto &word : toneWords())
        for (const bool sine : {false, true})
            for (std::int64_t n = 0; n < kFrame; ++n) {
                // Phase restarts at zero in each frame. The tone's own starting phase doesn't
                // matter, because it only shifts power between the cosine and sine rows, whose
                // squares are summed.
                const double phase = 2.0 * std::numbers::pi * word.frequencyHz * static_cast<double>(n) / kSampleRate;
                weights.push_back(static_cast<float>(gain * window[static_cast<std::size_t>(n)] *
                                                     (sine ? std::sin(phase) : std::cos(phase))));
            }
    return weights;
}

// The names, lengths and frame counts of one model pair's interface.
struct CtcContract {
    const char *audio;
    std::int64_t samples;
    // Must equal floor((samples + trailingPad) / kFrame), the number of steps the convolution
    // makes, since the tensor shapes are declared from this value.
    std::int64_t frames;
    // Output name of the mel model and input name of the encoder, which is what lets one feed the
    // other.
    const char *features;
    // Zero samples after the audio, so that a last partial frame is still measured.
    std::int64_t trailingPad;
    bool unitInput; // the encoder also declares "input_1" Float16 [1, 1, 1, 1]
    // A word's class scores gain × its level + offset.
    float wordGain;
    float wordOffset;
};

constexpr CtcContract kDecoderContract{
    "audio_signal", kCtcStandInSamples, kCtcStandInFrames, "melspectrogram", 0, false, 1.0F, kWordOffset};
// Steeper, so that a silent word's log-probability (about −18) stays below the spotter's floor of −15.
constexpr CtcContract kSpotterContract{
    "audio", kCtcSpotterSamples, kCtcSpotterFrames, "melspectrogram_features", kFrame, true, 4.0F, -16.0F};

// `inputGain` scales the samples before detection, so power grows with its square: a gain of 2
// lifts a level that is well above the floor by 2 ln 2 ≈ 1.39.
void writeMelSpectrogram(const std::filesystem::path &bundle, const CtcContract &contract, float inputGain = 1.0F) {
    const auto words = static_cast<std::int64_t>(toneWords().size());
    const std::int64_t channels = 2 * words;
    const std::int64_t frames = contract.frames;
    // Sums each word's cosine and sine powers into its slot; unused slots stay 0.
    std::vector<float> membership(static_cast<std::size_t>(kWordSlots * channels), 0.0F);
    // Row w gets ones in columns 2w and 2w + 1. There may be no more words than kWordSlots, or the
    // writes would leave the matrix. Rows follow the order of toneWords() while the encoder finds
    // its column through slotOf, so both must give a word the same slot.
    for (std::int64_t w = 0; w < words; ++w)
        for (std::int64_t k = 0; k < 2; ++k)
            membership[static_cast<std::size_t>(w * channels + 2 * w + k)] = 1.0F;
    // Features leave the model with slots before frames. The linear op works on the last axis,
    // hence the transposes before and after it. "mel_length" counts whole frames of `audio_length`
    // only, so a partial frame measured through the trailing pad isn't in it.
    const Dims slots{1, kWordSlots, frames};
    ModelWriter()
        .input(contract.audio, DType::fp32, {1, contract.samples})
        .input("audio_length", DType::int32, {1})
        .op("mul", {{"x", ref(contract.audio)}, {"y", f32(inputGain)}},
            {{"gained_audio", DType::fp32, {1, contract.samples}}})
        .op("reshape", {{"x", ref("gained_audio")}, {"shape", ints({1, 1, contract.samples})}},
            {{"audio3d", DType::fp32, {1, 1, contract.samples}}})
        .constant("detectors", DType::fp32, {channels, 1, kFrame}, wordDetectors())
        .op("conv",
            {{"x", ref("audio3d")},
             {"weight", ref("detectors")},
             {"strides", ints({kFrame})},
             {"pad_type", str("custom")},
             {"pad", ints({0, contract.trailingPad})},
             {"dilations", ints({1})},
             {"groups", i32(1)}},
            {{"projections", DType::fp32, {1, channels, frames}}})
        .op("square", {{"x", ref("projections")}}, {{"powers", DType::fp32, {1, channels, frames}}})
        .op("transpose", {{"x", ref("powers")}, {"perm", ints({0, 2, 1})}},
            {{"framePowers", DType::fp32, {1, frames, channels}}})
        .constant("membership", DType::fp32, {kWordSlots, channels}, membership)
        .op("linear", {{"x", ref("framePowers")}, {"weight", ref("membership")}},
            {{"energies", DType::fp32, {1, frames, kWordSlots}}})
        .op("add", {{"x", ref("energies")}, {"y", f32(kEnergyFloor)}},
            {{"floored", DType::fp32, {1, frames, kWordSlots}}})
        .op("log", {{"x", ref("floored")}}, {{"logEnergies", DType::fp32, {1, frames, kWordSlots}}})
        .op("sub", {{"x", ref("logEnergies")}, {"y", f32(std::log(kEnergyFloor) + kLevelMargin)}},
            {{"margins", DType::fp32, {1, frames, kWordSlots}}})
        .op("relu", {{"x", ref("margins")}}, {{"levels", DType::fp32, {1, frames, kWordSlots}}})
        .op("transpose", {{"x", ref("levels")}, {"perm", ints({0, 2, 1})}}, {{contract.features, DType::fp32, slots}})
        .op("floor_div", {{"x", ref("audio_length")}, {"y", i32(kFrame)}}, {{"mel_length", DType::int32, {1}}})
        .output(contract.features)
        .output("mel_length")
        .write(bundle);
}

// One linear layer gives class score = wordGain × level + wordOffset, as raw scores without a
// softmax. In the spotter contract a silent word gets −16 against the blank's 2, and a level of
// 7.6 gives 4 × 7.6 − 16 = 14.4.
void writeEncoder(const std::filesystem::path &bundle, const CtcContract &contract) {
    const std::int64_t frames = contract.frames;
    // Stored row by row, one row per class and one column per slot.
    std::vector<float> weight(static_cast<std::size_t>(kCtcClasses * kWordSlots), 0.0F);
    std::vector<float> bias(static_cast<std::size_t>(kCtcClasses), kOffScore);
    for (const auto &word : toneWords()) {
        weight[static_cast<std::size_t>(word.token * kWordSlots + slotOf(word.word))] = contract.wordGain;
        bias[static_cast<std::size_t>(word.token)] = contract.wordOffset;
    }
    // The blank's weight row stays zero, so its score is constant and words win or lose against it
    // by their level alone.
    bias[kCtcBlankId] = kBlankScore;
    ModelWriter writer;
    // "mel_length" is part of the interface, but no op reads it: scores depend on the features
    // alone, and the same holds for "input_1".
    writer.input(contract.features, DType::fp32, {1, kWordSlots, frames}).input("mel_length", DType::int32, {1});
    if (contract.unitInput)
        writer.input("input_1", DType::fp16, {1, 1, 1, 1});
    writer
        .op("transpose", {{"x", ref(contract.features)}, {"perm", ints({0, 2, 1})}},
            {{"frames", DType::fp32, {1, frames, kWordSlots}}})
        .constant("classWeight", DType::fp32, {kCtcClasses, kWordSlots}, weight)
        .constant("classBias", DType::fp32, {kCtcClasses}, bias)
        .op("linear", {{"x", ref("frames")}, {"weight", ref("classWeight")}, {"bias", ref("classBias")}},
            {{"ctc_head_raw_output", DType::fp32, {1, frames, kCtcClasses}}})
        .output("ctc_head_raw_output")
        .write(bundle);
}

} // namespace

// Pairs with writeCtcEncoderModel, which uses the same contract.
void writeCtcMelSpectrogramModel(const std::filesystem::path &bundle) {
    writeMelSpectrogram(bundle, kDecoderContract);
}

void writeCtcEncoderModel(const std::filesystem::path &bundle) {
    writeEncoder(bundle, kDecoderContract);
}

// Pairs with writeCtcSpotterEncoderModel. The gain changes only the levels, not the names or
// shapes.
void writeCtcSpotterMelSpectrogramModel(const std::filesystem::path &bundle, float inputGain) {
    writeMelSpectrogram(bundle, kSpotterContract, inputGain);
}

void writeCtcSpotterEncoderModel(const std::filesystem::path &bundle) {
    writeEncoder(bundle, kSpotterContract);
}

std::string ctcVocabularyJson() {
    nlohmann::json vocabulary = nlohmann::json::object();
    // Gives each id below the blank a placeholder such as "<7>", so that lookups find an entry;
    // the blank itself is left out here.
    for (int id = 0; id < kCtcBlankId; ++id)
        vocabulary[std::to_string(id)] = "<" + std::to_string(id) + ">";
    // Runs second so that the real pieces replace their placeholders.
    for (const auto &[token, piece] : toneWordPieces())
        vocabulary[std::to_string(token)] = piece;
    return vocabulary.dump();
}

// Builds a BPE tokenizer that assembles each word from the mark, one letter at a time. If "si"
// came first, its merges would be "▁ s" and "▁s i", with "s", "▁s" and "i" taking the next three
// filler ids and "▁si" the word's token.
std::string ctcTokenizerJson() {
    const std::string mark = "\u2581";
    nlohmann::json vocab = nlohmann::json::object();
    nlohmann::json merges = nlohmann::json::array();
    vocab["<unk>"] = 0;
    vocab[mark] = 1;
    // Filler ids for letters and partial words start 200 below the blank. They must not run into
    // word tokens or reach the blank, which leaves room for 200 of them.
    int next = kCtcBlankId - 200;
    for (const auto &word : toneWords()) {
        std::string prefix = mark;
        for (std::size_t i = 0; i < word.word.size(); ++i) {
            // Takes single bytes, so words must be ASCII: a split multi-byte character would be
            // invalid UTF-8, which dump() rejects with an exception.
            const std::string piece(1, word.word[i]);
            if (!vocab.contains(piece))
                vocab[piece] = next++;
            merges.push_back(prefix + " " + piece);
            prefix += piece;
            // The full word sets its token unconditionally, replacing a filler id it may have
            // received as the beginning of an earlier word. Partial words are added only when
            // absent, so they can't overwrite a token.
            if (i + 1 == word.word.size())
                vocab[prefix] = word.token;
            else if (!vocab.contains(prefix))
                vocab[prefix] = next++;
        }
    }
    return nlohmann::json{{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", merges}}}}.dump();
}

} // namespace sonvale::standins::asr

#include "platform/ml/blocks/ModelBlocks.hpp"

namespace sonvale::standins::asr {

// `melFrames` fixes the input length. With no transformer layers the stack is Conformer only, and
// the return value is the block's operation count for one prediction.
double writeRealSizeCtcEncoderModel(const std::filesystem::path &bundle, const CtcEncoderShape &shape, int melFrames) {
    platform::ml::blocks::ConformerTransformerShape encoder;
    encoder.input = "melspectrogram";
    encoder.output = "ctc_head_raw_output";
    encoder.mels = kCtcMelBins;
    encoder.frames = melFrames;
    encoder.width = shape.width;
    encoder.heads = shape.heads;
    encoder.conformerLayers = shape.layers;
    encoder.transformerWidth = shape.width;
    encoder.transformerLayers = 0;
    encoder.outputs = kCtcClasses;
    auto block = platform::ml::blocks::subsampledConformerTransformer(encoder);
    block.model.write(bundle);
    return block.flops;
}

namespace {

constexpr std::int64_t kFft = 512;
constexpr std::int64_t kHop = 160;
// 257 bins: the spectrum of real samples is mirrored above half the transform length, so the rest
// would add nothing.
constexpr std::int64_t kBins = kFft / 2 + 1;

// Cosine rows then sine rows of a Hann-windowed DFT, [2 × bins, 1, fft].
std::vector<float> dftWeights() {
    std::vector<float> weights;
    weights.reserve(static_cast<std::size_t>(2 * kBins * kFft));
    for (const bool sine : {false, true})
        for (std::int64_t k = 0; k < kBins; ++k)
            for (std::int64_t n = 0; n < kFft; ++n) {
                // Unlike the word detectors, this window has no half-sample shift and no gain, so
                // the powers are unnormalised.
                const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / kFft);
                const double phase = 2.0 * std::numbers::pi * static_cast<double>(k * n) / kFft;
                weights.push_back(static_cast<float>(window * (sine ? std::sin(phase) : std::cos(phase))));
            }
    return weights;
}

// Triangular bands over evenly spaced bins, [mels, bins].
std::vector<float> bandWeights() {
    std::vector<float> weights(static_cast<std::size_t>(kCtcMelBins * kBins), 0.0F);
    // Centres lie at spacing × (m + 1), and each band falls to zero at its neighbours' centres.
    // With 63 bands, for example, spacing would be 256 / 64 = 4: band 0 peaks at bin 4, weighs bin
    // 5 at 0.75 and reaches zero at bins 0 and 8.
    const double spacing = static_cast<double>(kBins - 1) / (kCtcMelBins + 1);
    for (std::int64_t m = 0; m < kCtcMelBins; ++m)
        for (std::int64_t k = 0; k < kBins; ++k) {
            const double distance = std::abs(static_cast<double>(k) - spacing * static_cast<double>(m + 1));
            weights[static_cast<std::size_t>(m * kBins + k)] =
                static_cast<float>(std::max(0.0, 1.0 - distance / spacing));
        }
    return weights;
}

} // namespace

// Writes both halves of the spotter pair and returns their operation counts, mel model first. The
// feature name and frame count must stay equal in the two halves.
CtcSpotterFlops writeRealSizeCtcSpotterModels(const std::filesystem::path &melBundle,
                                              const std::filesystem::path &encoderBundle,
                                              const CtcEncoderShape &shape) {
    constexpr std::int64_t frames = kCtcSpotterMelFrames;
    // The padding below comes to 992 / 2 = 496 zeros per end. The last window then ends exactly on
    // the last padded sample, so one zero fewer would already lose a frame.
    constexpr std::int64_t samples = kCtcSpotterSamples;
    // Padding so that 1504 hops fit: (1503 × 160 + 512) − 240000 samples, split over both ends.
    constexpr std::int64_t pad = ((frames - 1) * kHop + kFft - samples) / 2;
    // The reshape to [1, 2, bins, frames] separates cosine from sine powers, and summing over axis
    // 1 adds them per bin. This works only because dftWeights lists all cosine rows before the
    // sine rows. For the full 240000 samples "mel_length" is 1500, although the features hold 1504
    // frames.
    ModelWriter()
        .input("audio", DType::fp32, {1, samples})
        .input("audio_length", DType::int32, {1})
        .op("reshape", {{"x", ref("audio")}, {"shape", ints({1, 1, samples})}},
            {{"audio3d", DType::fp32, {1, 1, samples}}})
        .constant("dft", DType::fp32, {2 * kBins, 1, kFft}, dftWeights())
        .op("conv",
            {{"x", ref("audio3d")},
             {"weight", ref("dft")},
             {"strides", ints({kHop})},
             {"pad_type", str("custom")},
             {"pad", ints({pad, pad})},
             {"dilations", ints({1})},
             {"groups", i32(1)}},
            {{"spectrum", DType::fp32, {1, 2 * kBins, frames}}})
        .op("square", {{"x", ref("spectrum")}}, {{"parts", DType::fp32, {1, 2 * kBins, frames}}})
        .op("reshape", {{"x", ref("parts")}, {"shape", ints({1, 2, kBins, frames})}},
            {{"split", DType::fp32, {1, 2, kBins, frames}}})
        .op("reduce_sum", {{"x", ref("split")}, {"axes", ints({1})}, {"keep_dims", boolean(false)}},
            {{"power", DType::fp32, {1, kBins, frames}}})
        .op("transpose", {{"x", ref("power")}, {"perm", ints({0, 2, 1})}},
            {{"framePower", DType::fp32, {1, frames, kBins}}})
        .constant("bands", DType::fp32, {kCtcMelBins, kBins}, bandWeights())
        .op("linear", {{"x", ref("framePower")}, {"weight", ref("bands")}},
            {{"bandPower", DType::fp32, {1, frames, kCtcMelBins}}})
        .op("add", {{"x", ref("bandPower")}, {"y", f32(1e-6F)}},
            {{"flooredPower", DType::fp32, {1, frames, kCtcMelBins}}})
        .op("log", {{"x", ref("flooredPower")}}, {{"logPower", DType::fp32, {1, frames, kCtcMelBins}}})
        .op("transpose", {{"x", ref("logPower")}, {"perm", ints({0, 2, 1})}},
            {{"melspectrogram_features", DType::fp32, {1, kCtcMelBins, frames}}})
        .op("floor_div", {{"x", ref("audio_length")}, {"y", i32(kHop)}}, {{"mel_length", DType::int32, {1}}})
        .output("melspectrogram_features")
        .output("mel_length")
        .write(melBundle);
    // Counts the convolution and the band matrix, two operations per multiply-add; squares, sums
    // and logarithms are left out. The convolution alone takes 2 × 514 × 512 × 1504 ≈ 0.79
    // billion.
    const double melFlops =
        2.0 * static_cast<double>(2 * kBins * kFft * frames) + 2.0 * static_cast<double>(kCtcMelBins * kBins * frames);

    platform::ml::blocks::ConformerTransformerShape encoder;
    encoder.input = "melspectrogram_features";
    encoder.output = "ctc_head_raw_output";
    encoder.mels = kCtcMelBins;
    encoder.frames = frames;
    encoder.width = shape.width;
    encoder.heads = shape.heads;
    encoder.conformerLayers = shape.layers;
    encoder.transformerWidth = shape.width;
    encoder.transformerLayers = 0;
    encoder.outputs = kCtcClasses;
    auto block = platform::ml::blocks::subsampledConformerTransformer(encoder);
    block.model.write(encoderBundle);
    return {melFlops, block.flops};
}

// Makes a BPE tokenizer in which each given piece is reachable by adding one letter at a time and
// ends up with its given token. Pieces may start with the "▁" mark or continue a word.
std::string ctcTermTokenizerJson(const std::vector<std::pair<std::string, int>> &pieces) {
    // Pairs that start with a string make nlohmann build an object here, not an array.
    nlohmann::json vocab{{"<unk>", 0}, {"\u2581", 1}};
    nlohmann::json merges = nlohmann::json::array();
    // Filler ids count up from 900, so the given tokens must stay clear of that range.
    int next = 900;
    for (const auto &[piece, token] : pieces) {
        const bool marked = piece.rfind("\u2581", 0) == 0;
        // A continuing piece grows from its first byte, since no mark stands before it to merge
        // with.
        std::string prefix = marked ? "\u2581" : piece.substr(0, 1);
        if (!vocab.contains(prefix))
            vocab[prefix] = next++;
        // The mark takes three bytes in UTF-8, so the letters of a marked piece begin at index 3.
        // The rest is read byte by byte and has to be ASCII.
        for (std::size_t i = marked ? 3 : 1; i < piece.size(); ++i) {
            const std::string letter(1, piece[i]);
            if (!vocab.contains(letter))
                vocab[letter] = next++;
            // BPE ranks merges by their place in this list, so earlier pieces take precedence when
            // several merges could apply.
            merges.push_back(prefix + " " + letter);
            prefix += letter;
            if (!vocab.contains(prefix))
                vocab[prefix] = next++;
        }
        // Set after the loop, which has already given the piece a filler id. For "▁ab" with token
        // 7 as the first piece, "a" gets 900, "▁a" 901, "b" 902 and "▁ab" 903, which this line
        // turns into 7.
        vocab[piece] = token;
    }
    return nlohmann::json{{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", merges}}}}.dump();
}

} // namespace sonvale::standins::asr
