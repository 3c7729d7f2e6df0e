/*
 * Writes a small chain of speech models that recognizes tones as words by plain arithmetic. The
 * preprocessor measures the energy at each word's frequency, the encoder marks the frames where a
 * word begins, the decoder picks the first onset not yet written out, and the projection turns it
 * into token scores. Between the last three, word k travels on hidden channel k and kEndChannel
 * carries the end flag, so their weights must agree on that layout. For the real size, large
 * layers of random weights are added beside this path. writeCanaryRepository writes the whole
 * folder, and canaryFlops estimates the work per model.
 */
#include "asr-standins/CanaryStandInModels.hpp"

#include "asr-standins/RealSizeLayers.hpp"
#include "asr-standins/ToneWords.hpp"
#include "platform/ml/writer/ModelWriter.hpp"
#include "platform/ml/writer/PackageWriter.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <numbers>

namespace sonvale::standins::asr {
namespace {

using namespace platform::ml::writer;

constexpr std::int64_t kSamples = 240000;
constexpr std::int64_t kHop = 160;
constexpr std::int64_t kMelRows = 128;
// One position per hop plus the one at sample 0: 240000 / 160 + 1 = 1501.
constexpr std::int64_t kMelFrames = 1501;
// One frame per 8 hops, begun frames included: 1501 / 8 is 187.6, hence 188.
constexpr std::int64_t kFrames = 188;
constexpr std::int64_t kHidden = 1024;
constexpr std::int64_t kStandInLogits = 1024;
constexpr std::int64_t kRealSizeLogits = 16384;
// The first 10 decoder positions hold the prompt and are left out when the decoder counts the
// words already said.
constexpr std::int64_t kPromptLength = 10;
constexpr std::int64_t kEosToken = 3;
// Words take channels 0 up to the word count, so this channel is free for the flag only while
// there are at most 8 words.
constexpr std::int64_t kEndChannel = 8; // the decoder's "nothing left" flag
// Added to the energies before the logarithm, which keeps it finite for digital silence.
constexpr float kEnergyFloor = 1e-6F;
// Levels start 3 natural-log units above the floor: a tone of amplitude 0.2 reaches about 7.6.
constexpr float kLevelMargin = 3.0F;
// The level at which a word counts as half sounding. With the margin of 3 it lies 5 natural-log
// units above the floor, an energy of about 1.5e-4 or a tone amplitude of about 0.012.
constexpr float kSoundingLevel = 2.0F;
constexpr float kSharpness = 4.0F;
// Steep enough to make the onset nearly binary: a rise of 0 gives sigmoid(-10), about 0.00005, and
// a rise of 1 gives sigmoid(10), about 0.99995.
constexpr float kOnsetSharpness = 20.0F;
// The three scores work as a ranking. With a word present its token gets 10 against 5 for the end
// token; with none the word tokens get 0 and the end token's 5 wins. Tokens that are neither stay
// at -10.
constexpr float kWordScore = 10.0F;
constexpr float kEndScore = 5.0F;
constexpr float kOffScore = -10.0F;

// The one-billion-parameter class.
constexpr std::int64_t kWidth = 1024;
constexpr std::int64_t kHeads = 8;
constexpr std::int64_t kFeedForward = 4096;
constexpr std::int64_t kEncoderLayers = 32;
constexpr std::int64_t kDecoderLayers = 8;
constexpr float kMaskedScore = -10000.0F;

std::int64_t wordCount() {
    return static_cast<std::int64_t>(toneWords().size());
}

// Hann-windowed cosine and sine rows per word, 1280 samples long, scaled so that a tone of amplitude a
// gives a² as the sum of the two squared projections.
std::vector<float> wordDetectors() {
    std::vector<double> window(kSamplesPerFrame);
    double windowSum = 0.0;
    for (int n = 0; n < kSamplesPerFrame; ++n) {
        window[static_cast<std::size_t>(n)] =
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (n + 0.5) / kSamplesPerFrame);
        windowSum += window[static_cast<std::size_t>(n)];
    }
    // The Hann window halves a tone's mean product with its matching row, and the 2 makes up for
    // it. Over 1280 samples the window sums to 640, so the gain is 1/320.
    const double gain = 2.0 / windowSum;
    std::vector<float> weights;
    // The rows come out as cosine then sine for each word, so word w owns rows 2w and 2w + 1;
    // writePreprocessor relies on this order when it adds their squares. The pair makes the result
    // independent of the tone's phase, since one row alone would vanish for a tone a quarter
    // period away.
    for (const auto &word : toneWords())
        for (const bool sine : {false, true})
            for (int n = 0; n < kSamplesPerFrame; ++n) {
                const double phase = 2.0 * std::numbers::pi * word.frequencyHz * n / kSampleRate;
                weights.push_back(static_cast<float>(gain * window[static_cast<std::size_t>(n)] *
                                                     (sine ? std::sin(phase) : std::cos(phase))));
            }
    return weights;
}

enum class Storage { plain, int8, int4 };

// A compiled folder, or a source package for a ".mlpackage" name.
void writeBundle(const ModelWriter &model, const std::filesystem::path &bundle) {
    // The extension alone decides the format, so callers choose it through the file name they
    // pass.
    if (bundle.extension() == ".mlpackage")
        writePackage(model, bundle);
    else
        model.write(bundle);
}

// A [rows, columns] weight of small whole numbers, stored as the precision stores its weights: Float32,
// int8 through an affine dequantization, or int4 through a blockwise shift and scale.
void weightConstant(ModelWriter &model, const std::string &name, std::int64_t rows, std::int64_t columns,
                    const std::vector<float> &values, Storage storage) {
    const std::string shape = "[" + std::to_string(rows) + ", " + std::to_string(columns) + "]";
    const auto blobFile = [](const std::string &type, std::uint64_t offset) {
        return type + "(BLOBFILE(path = string(\"@model_path/weights/weight.bin\"), offset = uint64(" +
               std::to_string(offset) + ")))";
    };
    if (storage == Storage::plain) {
        model.constant(name, DType::fp32, {rows, columns}, values);
    } else if (storage == Storage::int8) {
        std::vector<unsigned char> bytes;
        // Values are rounded to whole numbers and must fit -128 to 127; the scale of 1 and zero
        // point of 0 below then give back exactly the number stored.
        for (const float value : values)
            bytes.push_back(static_cast<unsigned char>(static_cast<std::int8_t>(std::lround(value))));
        const auto offset = model.blob(4, bytes);
        // The dequantization runs along axis 0, so it needs one scale and one zero point per row;
        // for 3 rows the lists read "1, 1, 1" and "0, 0, 0".
        std::string scales, zeros;
        for (std::int64_t r = 0; r < rows; ++r) {
            scales += (r ? ", " : "") + std::string("1");
            zeros += (r ? ", " : "") + std::string("0");
        }
        model.raw("tensor<fp32, " + shape + "> " + name + " = constexpr_affine_dequantize()[axis = int32(0), " +
                  "quantized_data = " + blobFile("tensor<int8, " + shape + ">", offset) + ", scale = tensor<fp32, [" +
                  std::to_string(rows) + "]>([" + scales + "]), zero_point = tensor<int8, [" + std::to_string(rows) +
                  "]>([" + zeros + "])];");
    } else {
        // Two values a byte, low nibble first; one scale of 1 per row.
        std::vector<unsigned char> bytes((values.size() + 1) / 2, 0);
        for (std::size_t k = 0; k < values.size(); ++k) {
            // Keeps the low four bits of the two's complement, so the usable range is -8 to 7 and
            // -1 becomes 0xF.
            const auto nibble = static_cast<unsigned char>(std::lround(values[k]) & 0x0F);
            // Even indexes fill the low nibble and odd ones the high nibble: the values 1, 0, 0, 1
            // become the bytes 0x01 and 0x10. With an odd number of values the last high nibble
            // stays 0.
            bytes[k / 2] |= static_cast<unsigned char>(k % 2 == 0 ? nibble : nibble << 4);
        }
        const auto offset = model.blob(8, bytes);
        // The scale has shape [rows, 1], so each row's single 1 spreads over its columns and the
        // stored numbers come back unchanged.
        model.raw("tensor<fp32, " + shape + "> " + name +
                  " = constexpr_blockwise_shift_scale(data = " + blobFile("tensor<int4, " + shape + ">", offset) +
                  ", scale = tensor<fp32, [" + std::to_string(rows) + ", 1]>(" + "[" +
                  [&] {
                      std::string ones;
                      for (std::int64_t r = 0; r < rows; ++r)
                          ones += (r ? ", " : "") + std::string("[1]");
                      return ones;
                  }() +
                  "]));");
    }
}

// A [kHidden, words] weight putting word k on channel k.
std::vector<float> widening() {
    // Stored row by row with one column per word, so the entry for channel k and word k sits at k
    // × words + k. All further channels have empty rows and come out as 0.
    std::vector<float> widen(static_cast<std::size_t>(kHidden * wordCount()), 0.0F);
    for (std::int64_t k = 0; k < wordCount(); ++k)
        widen[static_cast<std::size_t>(k * wordCount() + k)] = 1.0F;
    return widen;
}

void writePreprocessor(const std::filesystem::path &bundle) {
    const std::int64_t words = wordCount();
    const std::int64_t channels = 2 * words;
    // Row w of this matrix adds columns 2w and 2w + 1, the squared cosine and sine projections of
    // word w; row 1, for instance, adds columns 2 and 3. The rows past the last word stay zero, so
    // the output keeps its 128 rows while only the first few carry a signal.
    std::vector<float> membership(static_cast<std::size_t>(kMelRows * channels), 0.0F);
    for (std::int64_t w = 0; w < words; ++w)
        for (std::int64_t k = 0; k < 2; ++k)
            membership[static_cast<std::size_t>(w * channels + 2 * w + k)] = 1.0F;
    // The convolution pads only on the right, by one detector length, so hop h looks at the
    // samples from 160h to 160h + 1279 and the output has exactly 1501 positions. The log energy
    // is then shifted and cut off: a row without energy ends at -3 before the relu and at 0 after
    // it. The length output is whole hops, 240000 / 160 = 1500 for a full input.
    const Dims rowsLast{1, kMelFrames, kMelRows};
    ModelWriter()
        .input("audio_signal", DType::fp32, {1, kSamples})
        .input("audio_length", DType::int32, {1})
        .op("reshape", {{"x", ref("audio_signal")}, {"shape", ints({1, 1, kSamples})}},
            {{"audio3d", DType::fp32, {1, 1, kSamples}}})
        .constant("detectors", DType::fp32, {channels, 1, kSamplesPerFrame}, wordDetectors())
        .op("conv",
            {{"x", ref("audio3d")},
             {"weight", ref("detectors")},
             {"strides", ints({kHop})},
             {"pad_type", str("custom")},
             {"pad", ints({0, kSamplesPerFrame})},
             {"dilations", ints({1})},
             {"groups", i32(1)}},
            {{"projections", DType::fp32, {1, channels, kMelFrames}}})
        .op("square", {{"x", ref("projections")}}, {{"powers", DType::fp32, {1, channels, kMelFrames}}})
        .op("transpose", {{"x", ref("powers")}, {"perm", ints({0, 2, 1})}},
            {{"hopPowers", DType::fp32, {1, kMelFrames, channels}}})
        .constant("membership", DType::fp32, {kMelRows, channels}, membership)
        .op("linear", {{"x", ref("hopPowers")}, {"weight", ref("membership")}}, {{"energies", DType::fp32, rowsLast}})
        .op("add", {{"x", ref("energies")}, {"y", f32(kEnergyFloor)}}, {{"floored", DType::fp32, rowsLast}})
        .op("log", {{"x", ref("floored")}}, {{"logEnergies", DType::fp32, rowsLast}})
        .op("sub", {{"x", ref("logEnergies")}, {"y", f32(std::log(kEnergyFloor) + kLevelMargin)}},
            {{"margins", DType::fp32, rowsLast}})
        .op("relu", {{"x", ref("margins")}}, {{"levels", DType::fp32, rowsLast}})
        .op("transpose", {{"x", ref("levels")}, {"perm", ints({0, 2, 1})}},
            {{"processed", DType::fp32, {1, kMelRows, kMelFrames}}})
        .op("floor_div", {{"x", ref("audio_length")}, {"y", i32(kHop)}}, {{"processed_length", DType::int32, {1}}})
        .output("processed")
        .output("processed_length")
        .write(bundle);
}

// The encoder stack over the sampled features [1, 188, 128]; returns its random share [1, 188, 1024] with
// the word channels left free.
std::string addRealSizeEncoder(ModelWriter &model, const std::string &frames) {
    RealSizeLayers net(model, 21);
    const Dims wide{1, kFrames, kWidth};
    const std::int64_t head = kWidth / kHeads;
    const std::string in = net.weight(kWidth, kMelRows);
    // The weights are created once, before the loop, and used again in each layer. The model
    // therefore does the arithmetic of 32 layers while it stores the matrices of only one.
    const std::string wq = net.weight(kWidth, kWidth), wk = net.weight(kWidth, kWidth), wv = net.weight(kWidth, kWidth),
                      wo = net.weight(kWidth, kWidth);
    const std::string up = net.weight(kFeedForward, kWidth), down = net.weight(kWidth, kFeedForward);
    std::string x = net.linear(frames, in, wide);
    for (std::int64_t layer = 0; layer < kEncoderLayers; ++layer) {
        // Each block normalizes its input and adds its result back to x. A layer is a feed-forward
        // block, self-attention, then a second feed-forward block; canaryFlops counts the same
        // sequence, so the two have to change together.
        x = net.add(x, net.feedForward(net.norm(x, kWidth, wide), up, down, kFrames, kWidth, kFeedForward), wide);
        const std::string h = net.norm(x, kWidth, wide);
        const std::string q = net.split(net.linear(h, wq, wide), kFrames, kHeads, head);
        const std::string k = net.split(net.linear(h, wk, wide), kFrames, kHeads, head);
        const std::string v = net.split(net.linear(h, wv, wide), kFrames, kHeads, head);
        // The empty mask name leaves attention open to all 188 frames, including those past the
        // end of the audio.
        const std::string context = net.attend(q, k, v, "", {1, kHeads, kFrames, head});
        x = net.add(x, net.linear(net.merge(context, kFrames, kHeads, head), wo, wide), wide);
        x = net.add(x, net.feedForward(net.norm(x, kWidth, wide), up, down, kFrames, kWidth, kFeedForward), wide);
    }
    // Skipping the first wordCount() channels keeps the random values off the onsets that the
    // decoder reads.
    return net.smallShare(x, wordCount(), kWidth, wide);
}

void writeEncoder(const std::filesystem::path &bundle, Storage storage, bool realSize) {
    const std::int64_t words = wordCount();
    std::vector<std::int64_t> hops;
    // The last index is 8 × 187 = 1496, still inside the 1501 hops.
    for (std::int64_t t = 0; t < kFrames; ++t)
        hops.push_back(8 * t); // the hop whose detector covers frame t exactly
    const Dims perWord{1, kFrames, words};
    // A word's onset is the rise of its sounding value between neighbouring frames. A tone over
    // frames 3 and 4 rises by 1 at frame 3 and by 0 at frame 4, so it counts once however long it
    // lasts, and its end is a fall that gives nothing. The row of zeros put in front lets a tone
    // that already sounds in frame 0 count as an onset. The same word twice in a row needs a quiet
    // frame between, or it is seen as one.
    ModelWriter model;
    model.input("features", DType::fp32, {1, kMelRows, kMelFrames})
        .input("features_length", DType::int32, {1})
        .constantInts("hops", DType::int32, {kFrames}, hops)
        .op("slice_by_index",
            {{"x", ref("features")}, {"begin", ints({0, 0, 0})}, {"end", ints({1, words, kMelFrames})}},
            {{"word_rows", DType::fp32, {1, words, kMelFrames}}})
        .op("gather", {{"x", ref("word_rows")}, {"indices", ref("hops")}, {"axis", i32(2)}},
            {{"sampled", DType::fp32, {1, words, kFrames}}})
        .op("transpose", {{"x", ref("sampled")}, {"perm", ints({0, 2, 1})}}, {{"levels", DType::fp32, perWord}})
        .op("sub", {{"x", ref("levels")}, {"y", f32(kSoundingLevel)}}, {{"above", DType::fp32, perWord}})
        .op("mul", {{"x", ref("above")}, {"y", f32(kSharpness)}}, {{"drive", DType::fp32, perWord}})
        .op("sigmoid", {{"x", ref("drive")}}, {{"sounding", DType::fp32, perWord}})
        // Onsets: the rise of each word over the frame before (none before frame 0).
        .op("slice_by_index",
            {{"x", ref("sounding")}, {"begin", ints({0, 0, 0})}, {"end", ints({1, kFrames - 1, words})}},
            {{"earlier", DType::fp32, {1, kFrames - 1, words}}})
        .constant("quiet_start", DType::fp32, {1, 1, words}, std::vector<float>(static_cast<std::size_t>(words), 0.0F))
        .op("concat", {{"values", tuple({"quiet_start", "earlier"})}, {"axis", i32(1)}, {"interleave", boolean(false)}},
            {{"previous", DType::fp32, perWord}})
        .op("sub", {{"x", ref("sounding")}, {"y", ref("previous")}}, {{"rise", DType::fp32, perWord}})
        .op("sub", {{"x", ref("rise")}, {"y", f32(0.5F)}}, {{"rise_centred", DType::fp32, perWord}})
        .op("mul", {{"x", ref("rise_centred")}, {"y", f32(kOnsetSharpness)}}, {{"onset_drive", DType::fp32, perWord}})
        .op("sigmoid", {{"x", ref("onset_drive")}}, {{"onsets", DType::fp32, perWord}});
    weightConstant(model, "widen", kHidden, words, widening(), storage);
    // The result takes its final name only when nothing more is added; for the real size the sum
    // below produces "frame_states" instead, so the closing steps read the same name either way.
    model.op("linear", {{"x", ref("onsets")}, {"weight", ref("widen")}},
             {{realSize ? "onset_states" : "frame_states", DType::fp32, {1, kFrames, kHidden}}});
    if (realSize) {
        // The large layers read all 128 feature rows at the sampled hops, not just the word rows,
        // which matches the input width of their first matrix.
        model
            .op("gather", {{"x", ref("features")}, {"indices", ref("hops")}, {"axis", i32(2)}},
                {{"all_rows", DType::fp32, {1, kMelRows, kFrames}}})
            .op("transpose", {{"x", ref("all_rows")}, {"perm", ints({0, 2, 1})}},
                {{"feature_frames", DType::fp32, {1, kFrames, kMelRows}}});
        const std::string random = addRealSizeEncoder(model, "feature_frames");
        model.op("add", {{"x", ref("onset_states")}, {"y", ref(random)}},
                 {{"frame_states", DType::fp32, {1, kFrames, kHidden}}});
    }
    // The output is channels first, [1, 1024, 188], whereas the decoder takes its embeddings
    // frames first, so whoever connects the two has to transpose. A full input of 1500 hops gives
    // the length 1500 / 8 + 1 = 188, all the frames there are.
    model
        .op("transpose", {{"x", ref("frame_states")}, {"perm", ints({0, 2, 1})}},
            {{"encoder", DType::fp32, {1, kHidden, kFrames}}})
        // Frames that hold audio: one per 1280 samples begun.
        .op("floor_div", {{"x", ref("features_length")}, {"y", i32(8)}}, {{"whole_frames", DType::int32, {1}}})
        .op("add", {{"x", ref("whole_frames")}, {"y", i32(1)}}, {{"encoder_length", DType::int32, {1}}})
        .output("encoder")
        .output("encoder_length");
    writeBundle(model, bundle);
}

// The decoder stack over the 128 positions: the ids' embeddings through masked self-attention,
// cross-attention over the context and a feed-forward block per layer. Returns its random share
// [1, 128, 1024] with the word channels and the end flag left free.
std::string addRealSizeDecoder(ModelWriter &model) {
    // Refers by name to "ids", "decoder_mask", "encoder_mask" and "encoder_embeddings", so
    // writeDecoder must have declared them in the model before this is called.
    RealSizeLayers net(model, 22);
    const std::int64_t length = kCanaryDecoderLength;
    const std::int64_t head = kWidth / kHeads;
    const Dims wide{1, length, kWidth};
    const Dims frames{1, kFrames, kWidth};
    const std::string table = net.weight(kRealSizeLogits, kWidth);
    const std::string wq = net.weight(kWidth, kWidth), wk = net.weight(kWidth, kWidth), wv = net.weight(kWidth, kWidth),
                      wo = net.weight(kWidth, kWidth);
    const std::string cq = net.weight(kWidth, kWidth), ck = net.weight(kWidth, kWidth), cv = net.weight(kWidth, kWidth),
                      co = net.weight(kWidth, kWidth);
    const std::string up = net.weight(kFeedForward, kWidth), down = net.weight(kWidth, kFeedForward);
    // Additive masks: 0 where a position or frame is shown, −10000 where it is not.
    const auto additive = [&](const std::string &mask, std::int64_t count) {
        // Computes (mask - 1) × 10000, so 1 becomes 0 and 0 becomes -10000, which the softmax
        // turns into practically no weight. The final shape [1, 1, 1, count] spreads one mask over
        // all heads and query positions; there is no causal part, so a position also sees later
        // ones that the mask shows.
        const std::string shifted = net.apply("sub", {{"x", ref(mask)}, {"y", f32(1.0F)}}, {1, count});
        const std::string scaled = net.apply("mul", {{"x", ref(shifted)}, {"y", f32(-kMaskedScore)}}, {1, count});
        return net.apply("reshape", {{"x", ref(scaled)}, {"shape", ints({1, 1, 1, count})}}, {1, 1, 1, count});
    };
    const std::string selfMask = additive("decoder_mask", length);
    const std::string crossMask = additive("encoder_mask", kFrames);
    // Ids are limited to 0 to 16383 so that the lookup stays within the embedding table; whole
    // numbers of this size are exact in Float32.
    model
        .op("clip", {{"x", ref("ids")}, {"alpha", f32(0.0F)}, {"beta", f32(kRealSizeLogits - 1)}},
            {{"rs_ids_clipped", DType::fp32, {1, length}}})
        .op("cast", {{"x", ref("rs_ids_clipped")}, {"dtype", str("int32")}}, {{"rs_ids", DType::int32, {1, length}}});
    std::string x = net.apply("gather", {{"x", ref(table)}, {"indices", ref("rs_ids")}, {"axis", i32(0)}}, wide);
    // As in the encoder, all layers share one set of matrices. The keys and values of the
    // cross-attention are computed afresh in each layer although their inputs never change, and
    // canaryFlops counts them per layer accordingly.
    for (std::int64_t layer = 0; layer < kDecoderLayers; ++layer) {
        const std::string h = net.norm(x, kWidth, wide);
        const std::string q = net.split(net.linear(h, wq, wide), length, kHeads, head);
        const std::string k = net.split(net.linear(h, wk, wide), length, kHeads, head);
        const std::string v = net.split(net.linear(h, wv, wide), length, kHeads, head);
        const std::string self = net.attend(q, k, v, selfMask, {1, kHeads, length, head});
        x = net.add(x, net.linear(net.merge(self, length, kHeads, head), wo, wide), wide);
        const std::string hc = net.norm(x, kWidth, wide);
        const std::string qc = net.split(net.linear(hc, cq, wide), length, kHeads, head);
        const std::string kc = net.split(net.linear("encoder_embeddings", ck, frames), kFrames, kHeads, head);
        const std::string vc = net.split(net.linear("encoder_embeddings", cv, frames), kFrames, kHeads, head);
        const std::string cross = net.attend(qc, kc, vc, crossMask, {1, kHeads, length, head});
        x = net.add(x, net.linear(net.merge(cross, length, kHeads, head), co, wide), wide);
        x = net.add(x, net.feedForward(net.norm(x, kWidth, wide), up, down, length, kWidth, kFeedForward), wide);
    }
    // Leaves channels 0 to 8 free: the word channels and, just after their range, the end flag
    // that the projection reads.
    return net.smallShare(net.norm(x, kWidth, wide), kEndChannel + 1, kWidth, wide);
}

void writeDecoder(const std::filesystem::path &bundle, Storage storage, bool realSize) {
    const std::int64_t words = wordCount();
    const std::int64_t length = kCanaryDecoderLength;
    // Zero over the prompt and one after it, so multiplying by it removes positions 0 to 9 from
    // the count of words said.
    std::vector<float> pastPrompt(static_cast<std::size_t>(length), 0.0F);
    for (std::int64_t p = kPromptLength; p < length; ++p)
        pastPrompt[static_cast<std::size_t>(p)] = 1.0F;
    // The mirror image of widening(): row k reads channel k alone. Whatever the large encoder
    // layers put on the other channels therefore never reaches the choice of the next word.
    std::vector<float> pick(static_cast<std::size_t>(words * kHidden), 0.0F);
    for (std::int64_t k = 0; k < words; ++k)
        pick[static_cast<std::size_t>(k * kHidden + k)] = 1.0F;
    std::vector<float> endFlag(static_cast<std::size_t>(kHidden), 0.0F);
    endFlag[kEndChannel] = 1.0F;
    const Dims frameRow{1, kFrames};
    const Dims idRow{1, length};

    ModelWriter model;
    // The model keeps no state between calls and works out its progress from the ids. The clip
    // turns an id of 1 or more into 1, and 0 or less into 0, so a position holding id 0 does not
    // count as said even when the mask shows it. Two ids after the prompt give a count of 2.
    model.input("input_ids", DType::int32, idRow)
        .input("decoder_mask", DType::fp32, idRow)
        .input("encoder_embeddings", DType::fp32, {1, kFrames, kHidden})
        .input("encoder_mask", DType::fp32, frameRow)
        // Words said so far: positions past the prompt that the mask shows and that hold an id.
        .op("cast", {{"x", ref("input_ids")}, {"dtype", str("fp32")}}, {{"ids", DType::fp32, idRow}})
        .op("clip", {{"x", ref("ids")}, {"alpha", f32(0.0F)}, {"beta", f32(1.0F)}}, {{"holds_id", DType::fp32, idRow}})
        .op("mul", {{"x", ref("holds_id")}, {"y", ref("decoder_mask")}}, {{"shown", DType::fp32, idRow}})
        .constant("past_prompt", DType::fp32, idRow, pastPrompt)
        .op("mul", {{"x", ref("shown")}, {"y", ref("past_prompt")}}, {{"said_positions", DType::fp32, idRow}})
        .op("reduce_sum", {{"x", ref("said_positions")}, {"axes", ints({1})}, {"keep_dims", boolean(true)}},
            {{"said", DType::fp32, {1, 1}}});
    weightConstant(model, "pick", words, kHidden, pick, storage);
    // Numbers the onsets along time and keeps the one after those said. With onsets at frames 5,
    // 20 and 40 the running sum is 1 from frame 5, 2 from 20 and 3 from 40. After two words the
    // wanted number is 3, which frames 40 onwards share, and multiplying by the onset itself
    // leaves frame 40 alone. The matrix product then reads that frame's word. After three words no
    // frame has number 4, so the result is all zeros.
    model
        .op("linear", {{"x", ref("encoder_embeddings")}, {"weight", ref("pick")}},
            {{"onsets", DType::fp32, {1, kFrames, words}}})
        .op("reduce_sum", {{"x", ref("onsets")}, {"axes", ints({2})}, {"keep_dims", boolean(false)}},
            {{"onset", DType::fp32, frameRow}})
        .op("mul", {{"x", ref("onset")}, {"y", ref("encoder_mask")}}, {{"open_onset", DType::fp32, frameRow}})
        .op("cumsum", {{"x", ref("open_onset")}, {"axis", i32(1)}}, {{"onset_number", DType::fp32, frameRow}})
        .op("add", {{"x", ref("said")}, {"y", f32(1.0F)}}, {{"wanted", DType::fp32, {1, 1}}})
        .op("sub", {{"x", ref("onset_number")}, {"y", ref("wanted")}}, {{"number_off", DType::fp32, frameRow}})
        .op("abs", {{"x", ref("number_off")}}, {{"number_distance", DType::fp32, frameRow}})
        .op("sub", {{"x", f32(1.0F)}, {"y", ref("number_distance")}}, {{"number_near", DType::fp32, frameRow}})
        .op("relu", {{"x", ref("number_near")}}, {{"is_wanted", DType::fp32, frameRow}})
        .op("mul", {{"x", ref("is_wanted")}, {"y", ref("open_onset")}}, {{"chosen_frame", DType::fp32, frameRow}})
        .op("reshape", {{"x", ref("chosen_frame")}, {"shape", ints({1, 1, kFrames})}},
            {{"chosen_column", DType::fp32, {1, 1, kFrames}}})
        .op("matmul", {{"x", ref("chosen_column")}, {"y", ref("onsets")}}, {{"next_word", DType::fp32, {1, 1, words}}});
    weightConstant(model, "widen", kHidden, words, widening(), storage);
    // The end flag enters as a bias, so it is present with or without a word. The state is then
    // repeated over all positions, so a caller finds the same next word whichever position it
    // reads.
    model.constant("end_flag", DType::fp32, {kHidden}, endFlag)
        .op("linear", {{"x", ref("next_word")}, {"weight", ref("widen")}, {"bias", ref("end_flag")}},
            {{"state", DType::fp32, {1, 1, kHidden}}})
        .constant("every_position", DType::fp32, {1, length, 1},
                  std::vector<float>(static_cast<std::size_t>(length), 1.0F))
        .op("mul", {{"x", ref("every_position")}, {"y", ref("state")}},
            {{realSize ? "standin_states" : "decoder", DType::fp32, {1, length, kHidden}}});
    if (realSize) {
        // Called only now because it builds on tensors declared above; its output is added to the
        // word states without touching their channels.
        const std::string random = addRealSizeDecoder(model);
        model.op("add", {{"x", ref("standin_states")}, {"y", ref(random)}},
                 {{"decoder", DType::fp32, {1, length, kHidden}}});
    }
    model.output("decoder");
    writeBundle(model, bundle);
}

void writeProjection(const std::filesystem::path &bundle, bool realSize) {
    // The tokens of the words must lie below this count, 1024 in the small model, because they
    // index the rows of the weight and the bias.
    const std::int64_t kLogits = realSize ? kRealSizeLogits : kStandInLogits;
    const auto &words = toneWords();
    std::vector<float> weight(static_cast<std::size_t>(kLogits * kHidden), 0.0F);
    std::vector<float> bias(static_cast<std::size_t>(kLogits), kOffScore);
    for (std::size_t k = 0; k < words.size(); ++k) {
        // Row `token`, column k: the hidden channel of word k feeds the score of that word's
        // token. Clearing the bias next lifts the token from -10 to 0, so its score runs from 0
        // without the word to 10 with it.
        weight[static_cast<std::size_t>(words[k].token * kHidden) + k] = kWordScore;
        bias[static_cast<std::size_t>(words[k].token)] = 0.0F;
    }
    // The end flag is always on: the end token wins only when no word is.
    weight[static_cast<std::size_t>(kEosToken * kHidden + kEndChannel)] = kEndScore;
    // With the flag at 1 the end token scores 5 at every step, between an absent word's 0 and a
    // present word's 10.
    bias[kEosToken] = 0.0F;
    ModelWriter model;
    model.input("hidden", DType::fp32, {1, kHidden})
        .constant("weight", DType::fp32, {kLogits, kHidden}, weight)
        .constant("bias", DType::fp32, {kLogits}, bias)
        .op("linear", {{"x", ref("hidden")}, {"weight", ref("weight")}, {"bias", ref("bias")}},
            {{realSize ? "standin_logits" : "logits", DType::fp32, {1, kLogits}}});
    if (realSize) {
        RealSizeLayers net(model, 23);
        // A second full matrix over the same input, which is why canaryFlops doubles the
        // projection for the real size. The 0 in the next call means that no logit is left out of
        // the random share.
        const std::string scores = net.linear("hidden", net.weight(kLogits, kHidden), {1, kLogits});
        const std::string random = net.smallShare(scores, 0, kLogits, {1, kLogits});
        model.op("add", {{"x", ref("standin_logits")}, {"y", ref(random)}}, {{"logits", DType::fp32, {1, kLogits}}});
    }
    model.output("logits").write(bundle);
}

} // namespace

void writeCanaryRepository(const std::filesystem::path &folder, const CanaryStandInOptions &options) {
    std::filesystem::create_directories(folder);
    // These two are written once, as their weights do not depend on the precision; only the
    // encoder and decoder are repeated in the loop.
    writePreprocessor(folder / "Preprocessor.mlmodelc");
    writeProjection(folder / "Projection.mlmodelc", options.realSize);
    for (const CanaryPrecision precision : options.precisions) {
        const Storage storage = precision == CanaryPrecision::int8   ? Storage::int8
                                : precision == CanaryPrecision::int4 ? Storage::int4
                                                                     : Storage::plain;
        // Plain storage has no suffix, so asking for several precisions puts their bundles side by
        // side in one folder without a clash.
        const std::string suffix = storage == Storage::int8 ? "Int8" : storage == Storage::int4 ? "Int4" : "";
        // Only plain storage can come out as a package; the quantized bundles stay compiled
        // folders whatever the option says.
        const std::string extension = options.packagedFp16 && storage == Storage::plain ? ".mlpackage" : ".mlmodelc";
        writeEncoder(folder / ("Encoder" + suffix + extension), storage, options.realSize);
        writeDecoder(folder / ("Decoder" + suffix + extension), storage, options.realSize);
    }
    nlohmann::json vocabulary = nlohmann::json::object();
    // The position in the array is the token id, so the order matters: "<|endoftext|>" has to stay
    // at index 3 to agree with kEosToken.
    const char *controls[] = {"<unk>",         "<|nospeech|>",          "<pad>",
                              "<|endoftext|>", "<|startoftranscript|>", "<|pnc|>",
                              "<|nopnc|>",     "<|startofcontext|>"};
    for (int id = 0; id < 8; ++id)
        vocabulary[std::to_string(id)] = controls[id];
    // This id lies past the 1024 logits of the small projection, so that model cannot put it out.
    vocabulary["16053"] = "<|en|>";
    // Written after the control tokens, so a piece with the same id would replace one of them.
    for (const auto &[token, piece] : toneWordPieces())
        vocabulary[std::to_string(token)] = piece;
    // The stream is a temporary, so the file is flushed and closed when this statement ends.
    std::ofstream(folder / "vocab.json") << vocabulary.dump();
}

std::string canaryStandInText(const std::vector<std::string> &words) {
    std::string text;
    for (const auto &word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

CanaryFlops canaryFlops(bool realSize) {
    const double words = static_cast<double>(wordCount());
    CanaryFlops flops{};
    // A multiplication with its addition counts as 2 operations, and each word has two detector
    // rows, hence the two leading factors. The second term is the linear step that adds the
    // squares into 128 rows. Element-wise operations are left out here and below.
    flops.preprocessor = 2.0 * 2.0 * words * kSamplesPerFrame * kMelFrames + 2.0 * kMelRows * 2.0 * words * kMelFrames;
    flops.encoder = 2.0 * kFrames * words * kHidden;
    // The three terms follow writeDecoder: reading the word channels of each frame, the product of
    // the chosen frame with the onsets, and widening the word back to 1024 channels.
    flops.decoder = 2.0 * kFrames * kHidden * words + 2.0 * kFrames * words + 2.0 * words * kHidden;
    flops.projection = 2.0 * (realSize ? kRealSizeLogits : kStandInLogits) * kHidden;
    if (!realSize)
        return flops;
    const double w = kWidth, t = kFrames, l = kCanaryDecoderLength, inner = kFeedForward;
    // Two matrices, up and down, at 2 operations per weight: 4 × 1024 × 4096 = 16,777,216 per
    // position.
    const double feedForward = 2.0 * 2.0 * w * inner;
    // Per frame there are two feed-forward blocks and four square projections (query, key, value
    // and output). The attention itself costs 4 × t² × w, half for the scores and half for the
    // weighted sum of the values.
    const double encoderLayer = t * (2.0 * feedForward + 2.0 * 4.0 * w * w) + 4.0 * t * t * w;
    flops.encoder += 2.0 * t * kMelRows * w + kEncoderLayers * encoderLayer;
    // Per position there are four projections for self-attention and two, query and output, for
    // cross-attention. Its keys and values are taken over the t frames instead, hence the separate
    // t term, and its scores compare l positions with t frames.
    const double decoderLayer = l * (2.0 * 4.0 * w * w + 2.0 * 2.0 * w * w + feedForward) + 4.0 * l * l * w +
                                t * 2.0 * 2.0 * w * w + 4.0 * l * t * w;
    flops.decoder += kDecoderLayers * decoderLayer;
    flops.projection *= 2.0;
    return flops;
}

} // namespace sonvale::standins::asr
