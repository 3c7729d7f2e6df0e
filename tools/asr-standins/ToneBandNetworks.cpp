/*
 * Adds hand-weighted network pieces to a model so that a transducer built from them follows
 * rendered tones. The weights are measured: each tone is rendered, passed through the mel front
 * end and given the bin where it stands out most. Two encoder variants turn mel frames into levels
 * on the first kSlots channels, and the joint weighs those channels against the same channels of
 * the decoder output, so slot order must agree across all of them. Fixed gains, balanced against
 * the blank's constant score, then settle each frame.
 */
#include "asr-standins/ToneBandNetworks.hpp"

#include "Sonvale/Shared/AudioMelSpectrogram.hpp"
#include "asr-standins/TdtStandInModels.hpp"
#include "asr-standins/ToneWords.hpp"
#include "platform/ml/writer/ModelWriter.hpp"

#include <algorithm>
#include <stdexcept>

namespace sonvale::standins::asr {

namespace {

using namespace platform::ml::writer;

constexpr std::int64_t kMels = 128;
constexpr std::int64_t kPrediction = kPredictionHidden;
constexpr std::int64_t kSlots = kWordSlots;

// Joint scores: a sounding word's band scores kBandGain, less kRepeatPenalty × the previous token's slot
// (tanh(1) ≈ 0.76 from the prediction network); blank scores kBlankScore. An end-of-utterance token
// scores kEouGain × (the previous word's slot − every band's level): ≈ 15 on a silent frame after a
// word, below blank while any word sounds or before the first word.
constexpr float kBandGain = 10.0F;
// With a band fully sounding and its own token fed last, the sum is 10 − 30 × 0.76 = −12.8, which
// the joint's relu clips to 0, under the blank's 5.
constexpr float kRepeatPenalty = -30.0F;
// Half-way between a silent slot's 0 and a sounding one's 10, so a new word wins once its level
// passes 0.5.
constexpr float kBlankScore = 5.0F;
constexpr float kEouGain = 20.0F;
constexpr float kOffScore = -30.0F;
constexpr float kLatchPenalty = -100.0F;

// Per word: the mel bin where its tone stands out most, and a level threshold half-way between the
// tone's own value there and the loudest other word's. Levels are sigmoid(gain × (bin − threshold)).
struct BandDetector {
    std::int64_t bin;
    float threshold;
    float gain;
};

// Returns one detector per tone word in toneWords() order, so the index is the slot, with the
// near-tie tone last when asked for. Each tone is a rival to the others, so adding the near-tie
// tone can move the ordinary words' bins and thresholds. Throws std::logic_error when a tone leads
// by too little in every bin.
std::vector<BandDetector> bandDetectors(bool nearTie = false) {
    AudioMelSpectrogram mel;
    std::vector<std::string> words;
    for (const auto &word : toneWords())
        words.push_back(word.word);
    if (nearTie)
        words.emplace_back(kNearTieWord);
    std::vector<std::vector<float>> centres;
    for (const auto &word : words) {
        // Two encoder frames of tone keep the middle mel column clear of the fades at both ends,
        // so it shows the steady tone.
        const auto samples = renderToneWords({{word, 2}});
        const auto features = mel.computeFlat(samples, 0.0F);
        const std::int64_t centre = features.numFrames / 2;
        std::vector<float> column(kMels);
        for (std::int64_t b = 0; b < kMels; ++b)
            column[static_cast<std::size_t>(b)] =
                features.mel[static_cast<std::size_t>(b * features.numFrames + centre)];
        centres.push_back(std::move(column));
    }
    std::vector<BandDetector> detectors;
    for (std::size_t w = 0; w < words.size(); ++w) {
        std::int64_t best = 0;
        float bestMargin = -1e30F;
        for (std::int64_t b = 0; b < kMels; ++b) {
            float others = -1e30F;
            for (std::size_t v = 0; v < words.size(); ++v)
                if (v != w)
                    others = std::max(others, centres[v][static_cast<std::size_t>(b)]);
            const float margin = centres[w][static_cast<std::size_t>(b)] - others;
            if (margin > bestMargin)
                bestMargin = margin, best = b;
        }
        if (bestMargin < 4.0F)
            throw std::logic_error("tone word \"" + words[w] + "\" has no mel bin of its own");
        const float own = centres[w][static_cast<std::size_t>(best)];
        // The gain falls as the margin grows, so the drive is 12 / margin × margin / 2 = 6 on the
        // word's own tone and at most −6 on another's: levels of about 0.998 and 0.002. An own
        // value of −2 with a margin of 6 gives threshold −5 and gain 2.
        detectors.push_back({best, own - bestMargin / 2, 12.0F / bestMargin});
    }
    return detectors;
}

// Band levels from per-slot weights over the mel bins, read at the middles and widened to `hidden`.
void addBandFrames(ModelWriter &model, const std::string &melInput, std::int64_t melFrames,
                   const std::vector<std::int64_t> &middles, std::int64_t hidden, const std::string &output,
                   const std::vector<float> &weight, const std::vector<float> &bias) {
    const std::int64_t F = melFrames, T = static_cast<std::int64_t>(middles.size());
    // A hidden × kSlots matrix, stored row by row, with ones on its diagonal: channel k copies
    // slot k and the channels from kSlots on stay 0. It needs hidden to be at least kSlots.
    std::vector<float> widen(static_cast<std::size_t>(hidden * kSlots), 0.0F);
    for (std::int64_t k = 0; k < kSlots; ++k)
        widen[static_cast<std::size_t>(k * kSlots + k)] = 1.0F;
    // The transposes are there because linear works on the last axis: mel bins go last for the
    // detectors, and channels return to the middle at the end. Levels are computed for all mel
    // frames and the gather keeps the chosen ones, so the middles must lie in 0 … melFrames − 1.
    model
        .op("transpose", {{"x", ref(melInput)}, {"perm", ints({0, 2, 1})}},
            {{"standin_frames", DType::fp32, {1, F, kMels}}})
        .constant("standin_band_w", DType::fp32, {kSlots, kMels}, weight)
        .constant("standin_band_b", DType::fp32, {kSlots}, bias)
        .op("linear",
            {{"x", ref("standin_frames")}, {"weight", ref("standin_band_w")}, {"bias", ref("standin_band_b")}},
            {{"standin_drive", DType::fp32, {1, F, kSlots}}})
        .op("sigmoid", {{"x", ref("standin_drive")}}, {{"standin_levels", DType::fp32, {1, F, kSlots}}})
        .constantInts("standin_middles", DType::int32, {T}, middles)
        .op("gather", {{"x", ref("standin_levels")}, {"indices", ref("standin_middles")}, {"axis", i32(1)}},
            {{"standin_steps", DType::fp32, {1, T, kSlots}}})
        .constant("standin_widen", DType::fp32, {hidden, kSlots}, widen)
        .op("linear", {{"x", ref("standin_steps")}, {"weight", ref("standin_widen")}},
            {{"standin_wide", DType::fp32, {1, T, hidden}}})
        .op("transpose", {{"x", ref("standin_wide")}, {"perm", ints({0, 2, 1})}},
            {{output, DType::fp32, {1, hidden, T}}});
}

} // namespace

void addToneBandFrames(ModelWriter &model, const std::string &melInput, std::int64_t melFrames,
                       const std::vector<std::int64_t> &middles, std::int64_t hidden, const std::string &output,
                       bool nearTie) {
    static_assert(kNearTieSlot >= 8 && kNearTieSlot < kSlots, "the near-tie tone follows the words");
    // Slots without a detector keep zero weights, and sigmoid(0) would report them half on; the
    // bias of −50 takes their level to practically 0.
    std::vector<float> weight(static_cast<std::size_t>(kSlots * kMels), 0.0F),
        bias(static_cast<std::size_t>(kSlots), -50.0F);
    const auto detectors = bandDetectors(nearTie); // the near-tie tone last, on slot 8
    for (std::size_t w = 0; w < detectors.size(); ++w) {
        weight[w * kMels + static_cast<std::size_t>(detectors[w].bin)] = detectors[w].gain;
        bias[w] = -detectors[w].gain * detectors[w].threshold;
    }
    addBandFrames(model, melInput, melFrames, middles, hidden, output, weight, bias);
}

// The absolute thresholds from bandDetectors mean nothing after normalization, so only its bins
// are used and each level is judged by its rise over the quietest real frame. The real length is
// known only when the model runs, which is why the padding mask is built from operations on
// melLength.
void addNormalizedToneBandFrames(ModelWriter &model, const std::string &melInput, const std::string &melLength,
                                 std::int64_t melFrames, const std::vector<std::int64_t> &middles, std::int64_t hidden,
                                 const std::string &output) {
    // Each word's bin read alone; a bin no word raises is constant, but the normalization's float sums
    // leave it a little off 0, the same in every frame. So a word is heard where its bin stands well
    // above the bin's lowest value over the real frames (the padded frames past mel_length are raised out
    // of the way): a sounding word about 1 / sqrt(p (1 − p)) deviations when it fills a share p.
    const std::int64_t F = melFrames, T = static_cast<std::int64_t>(middles.size());
    // The share p that gives the smallest rise is 0.5, where the rise is 2, so a threshold of 1
    // still leaves a drive of 10 × (2 − 1) = 10, while a bin that stays level gives about −10.
    constexpr float gain = 10.0F, threshold = 1.0F;
    std::vector<float> pick(static_cast<std::size_t>(kSlots * kMels), 0.0F);
    const auto detectors = bandDetectors();
    for (std::size_t w = 0; w < detectors.size(); ++w)
        pick[w * kMels + static_cast<std::size_t>(detectors[w].bin)] = 1.0F;
    std::vector<float> frameIndex(static_cast<std::size_t>(F));
    for (std::int64_t i = 0; i < F; ++i)
        frameIndex[static_cast<std::size_t>(i)] = static_cast<float>(i);
    std::vector<float> widen(static_cast<std::size_t>(hidden * kSlots), 0.0F);
    for (std::int64_t k = 0; k < kSlots; ++k)
        widen[static_cast<std::size_t>(k * kSlots + k)] = 1.0F;
    // The padding mask is min(relu(index − length + 1), 1): with a length of 5, frame 4 gives 0,
    // frame 5 gives 1 and frame 7 gives 3, cut to 1. Times 1000, it lifts padded frames far above
    // the real ones before the minimum over time is taken. The raised copy serves that minimum
    // alone; the rise is measured on the unraised bins.
    model
        .op("transpose", {{"x", ref(melInput)}, {"perm", ints({0, 2, 1})}},
            {{"standin_frames", DType::fp32, {1, F, kMels}}})
        .constant("standin_pick_w", DType::fp32, {kSlots, kMels}, pick)
        .op("linear", {{"x", ref("standin_frames")}, {"weight", ref("standin_pick_w")}},
            {{"standin_bins", DType::fp32, {1, F, kSlots}}})
        .op("cast", {{"x", ref(melLength)}, {"dtype", str("fp32")}}, {{"standin_length", DType::fp32, {1}}})
        .constant("standin_frame_index", DType::fp32, {1, F, 1}, frameIndex)
        .op("sub", {{"x", ref("standin_frame_index")}, {"y", ref("standin_length")}},
            {{"standin_past", DType::fp32, {1, F, 1}}})
        .op("add", {{"x", ref("standin_past")}, {"y", f32(1.0F)}}, {{"standin_past_1", DType::fp32, {1, F, 1}}})
        .op("relu", {{"x", ref("standin_past_1")}}, {{"standin_past_r", DType::fp32, {1, F, 1}}})
        .op("minimum", {{"x", ref("standin_past_r")}, {"y", f32(1.0F)}}, {{"standin_padded", DType::fp32, {1, F, 1}}})
        .op("mul", {{"x", ref("standin_padded")}, {"y", f32(1000.0F)}}, {{"standin_raise", DType::fp32, {1, F, 1}}})
        .op("add", {{"x", ref("standin_bins")}, {"y", ref("standin_raise")}},
            {{"standin_raised", DType::fp32, {1, F, kSlots}}})
        .op("reduce_min", {{"x", ref("standin_raised")}, {"axes", ints({1})}, {"keep_dims", boolean(true)}},
            {{"standin_lowest", DType::fp32, {1, 1, kSlots}}})
        .op("sub", {{"x", ref("standin_bins")}, {"y", ref("standin_lowest")}},
            {{"standin_rise", DType::fp32, {1, F, kSlots}}})
        .op("sub", {{"x", ref("standin_rise")}, {"y", f32(threshold)}},
            {{"standin_margin", DType::fp32, {1, F, kSlots}}})
        .op("mul", {{"x", ref("standin_margin")}, {"y", f32(gain)}}, {{"standin_drive", DType::fp32, {1, F, kSlots}}})
        .op("sigmoid", {{"x", ref("standin_drive")}}, {{"standin_levels", DType::fp32, {1, F, kSlots}}})
        .constantInts("standin_middles", DType::int32, {T}, middles)
        .op("gather", {{"x", ref("standin_levels")}, {"indices", ref("standin_middles")}, {"axis", i32(1)}},
            {{"standin_steps", DType::fp32, {1, T, kSlots}}})
        .constant("standin_widen", DType::fp32, {hidden, kSlots}, widen)
        .op("linear", {{"x", ref("standin_steps")}, {"weight", ref("standin_widen")}},
            {{"standin_wide", DType::fp32, {1, T, hidden}}})
        .op("transpose", {{"x", ref("standin_wide")}, {"perm", ints({0, 2, 1})}},
            {{output, DType::fp32, {1, hidden, T}}});
}

// Each slot adds its band gain and repeat penalty, is clipped at 0, and feeds its token's score.
// If do sounds after re, its slot holds 10 and beats the blank's 5; if do sounds after do, it is
// clipped to 0 and the blank wins. The decoder's single row broadcasts over the encoder rows, so
// all rows are scored against the same previous token. Word tokens index the class tables
// directly, so classes must exceed 808, the highest of them.
void addToneWordJointScores(ModelWriter &model, const std::string &encoder, const std::string &decoder,
                            std::int64_t hidden, std::int64_t classes, std::int64_t blankId,
                            std::optional<std::int64_t> eouId, const std::string &scores, bool nearTie,
                            std::int64_t rows, bool latch) {
    std::vector<float> bands(static_cast<std::size_t>(kSlots * hidden), 0.0F),
        repeat(static_cast<std::size_t>(kSlots * kPrediction), 0.0F);
    for (std::int64_t k = 0; k < kSlots; ++k) {
        bands[static_cast<std::size_t>(k * hidden + k)] = kBandGain;
        repeat[static_cast<std::size_t>(k * kPrediction + k)] = kRepeatPenalty;
        // Written into every slot's row, so one decoder channel holds down all the words at once;
        // without the flag the column stays 0 and the channel has no say.
        if (latch) // the set latch (≈ 0.76) outweighs any band
            repeat[static_cast<std::size_t>(k * kPrediction + kLatchChannel)] = kLatchPenalty;
    }
    std::vector<float> toScores(static_cast<std::size_t>(classes * kSlots), 0.0F),
        bias(static_cast<std::size_t>(classes), kOffScore);
    const auto &words = toneWords();
    for (std::size_t k = 0; k < words.size(); ++k) {
        // The tables have one row per class: a word's token reads its slot with weight 1, and its
        // bias rises from the off score to 0, so its score is the clipped slot value itself.
        toScores[static_cast<std::size_t>(words[k].token * kSlots) + k] = 1.0F;
        bias[static_cast<std::size_t>(words[k].token)] = 0.0F;
    }
    if (nearTie && kNearTieRunnerUpToken < classes) {
        toScores[static_cast<std::size_t>(kNearTieToken * kSlots + kNearTieSlot)] = 1.0F;
        toScores[static_cast<std::size_t>(kNearTieRunnerUpToken * kSlots + kNearTieSlot)] = 1.0F;
        bias[static_cast<std::size_t>(kNearTieToken)] = 0.0F;
        bias[static_cast<std::size_t>(kNearTieRunnerUpToken)] = -kNearTieMargin;
    }
    bias[static_cast<std::size_t>(blankId)] = kBlankScore;
    // With an end-of-utterance token the word scores are an intermediate that a later add
    // completes; without one they are the result and take its name.
    const std::string words_ = eouId ? "standin_words" : scores;
    model.constant("standin_bands_w", DType::fp32, {kSlots, hidden}, bands)
        .constant("standin_repeat_w", DType::fp32, {kSlots, kPrediction}, repeat)
        .op("linear", {{"x", ref(encoder)}, {"weight", ref("standin_bands_w")}},
            {{"standin_bands", DType::fp32, {rows, kSlots}}})
        .op("linear", {{"x", ref(decoder)}, {"weight", ref("standin_repeat_w")}},
            {{"standin_repeat", DType::fp32, {1, kSlots}}})
        .op("add", {{"x", ref("standin_bands")}, {"y", ref("standin_repeat")}},
            {{"standin_sum", DType::fp32, {rows, kSlots}}})
        .op("relu", {{"x", ref("standin_sum")}}, {{"standin_hidden", DType::fp32, {rows, kSlots}}});
    if (!eouId) {
        model.constant("standin_out_w", DType::fp32, {classes, kSlots}, toScores)
            .constant("standin_out_b", DType::fp32, {classes}, bias)
            .op("linear",
                {{"x", ref("standin_hidden")}, {"weight", ref("standin_out_w")}, {"bias", ref("standin_out_b")}},
                {{scores, DType::fp32, {rows, classes}}});
        return;
    }
    bias[static_cast<std::size_t>(*eouId)] = 0.0F;
    // Summing over the slots makes the token independent of which word came before or sounds now.
    // In silence after a word the drive is 20 × 0.76 ≈ 15 and beats the blank's 5; while a word
    // sounds it is 15 − 20 ≈ −5, and before the first word 0, so it loses.
    std::vector<float> eouFromDecoder(static_cast<std::size_t>(kPrediction), 0.0F),
        eouFromBands(static_cast<std::size_t>(hidden), 0.0F);
    for (std::int64_t k = 0; k < kSlots; ++k) {
        eouFromDecoder[static_cast<std::size_t>(k)] = kEouGain;
        eouFromBands[static_cast<std::size_t>(k)] = -kEouGain;
    }
    // A one-hot column that puts the scalar drive on the end-of-utterance class and adds 0 to the
    // others.
    std::vector<float> eouRow(static_cast<std::size_t>(classes), 0.0F);
    eouRow[static_cast<std::size_t>(*eouId)] = 1.0F;
    model.constant("standin_out_w", DType::fp32, {classes, kSlots}, toScores)
        .constant("standin_out_b", DType::fp32, {classes}, bias)
        .op("linear", {{"x", ref("standin_hidden")}, {"weight", ref("standin_out_w")}, {"bias", ref("standin_out_b")}},
            {{words_, DType::fp32, {1, classes}}})
        .constant("standin_eou_dec_w", DType::fp32, {1, kPrediction}, eouFromDecoder)
        .constant("standin_eou_enc_w", DType::fp32, {1, hidden}, eouFromBands)
        .op("linear", {{"x", ref(decoder)}, {"weight", ref("standin_eou_dec_w")}},
            {{"standin_after_word", DType::fp32, {1, 1}}})
        .op("linear", {{"x", ref(encoder)}, {"weight", ref("standin_eou_enc_w")}},
            {{"standin_sounding", DType::fp32, {1, 1}}})
        .op("add", {{"x", ref("standin_after_word")}, {"y", ref("standin_sounding")}},
            {{"standin_eou_drive", DType::fp32, {1, 1}}})
        .constant("standin_eou_row", DType::fp32, {classes, 1}, eouRow)
        .op("linear", {{"x", ref("standin_eou_drive")}, {"weight", ref("standin_eou_row")}},
            {{"standin_eou", DType::fp32, {1, classes}}})
        .op("add", {{"x", ref(words_)}, {"y", ref("standin_eou")}}, {{scores, DType::fp32, {1, classes}}});
}

} // namespace sonvale::standins::asr
