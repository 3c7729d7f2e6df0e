/*
 * Builds seven small neural network models that, run in order, turn token ids into a sine wave.
 * One table, phonemeSounds(), supplies the sound data: gatherSounds() embeds it in the first model
 * as a constant, and the later models only slice, stretch and multiply what was looked up there.
 * Ops are linked by string names, so an input name in one stage and the shape and row order of its
 * data have to agree with what the stage before it gives. stageModel() picks a builder by stem,
 * and writeStageStandIns() saves the model of every stem that stageStems() lists.
 */
#include "kokoro-standins/KokoroStageStandIns.hpp"

#include "platform/ml/writer/ModelWriter.hpp"

#include <cmath>
#include <stdexcept>
#include <string_view>

namespace sonvale::kokorostandins {

namespace {

namespace fs = std::filesystem;
using namespace platform::ml::writer;

// Upper bound of the token axis in the stages that still work per token; axes counted in frames,
// values or samples have no upper bound.
constexpr std::int64_t kMaxTokens = 512;
// Two values per frame make 600 samples per frame. The noise and vocoder stages both stretch by
// this number, which is what makes the sine and its gain equally long.
constexpr std::int64_t kSamplesPerValue = 300;
constexpr float kSampleRate = 24000.0F;
constexpr float kTwoPi = 6.28318530717958647692F;

// A [1, T] input of any length up to the most input ids.
void tokenInput(ModelWriter &model, const std::string &name, DType type) {
    // The default length of 8 must lie within the bounds 1 to kMaxTokens. Equal bounds pin an
    // axis, here the batch axis at 1.
    model.rangeInput(name, type, {1, 8}, {{1, 1}, {1, kMaxTokens}});
}

// `x` as fp32 under `name`.
void asFloat(ModelWriter &model, const std::string &x, const std::string &name, const Dims &shape) {
    // Stage inputs are partly fp16 or int32, so they are lifted to fp32 before any arithmetic, and
    // the ops that follow can all declare fp32.
    model.op("cast", {{"x", ref(x)}, {"dtype", str("fp32")}}, {{name, DType::fp32, shape}});
}

// Each value of the [1, N] `x` repeated `times` times along the last axis, as [1, N * times].
void repeatValues(ModelWriter &model, const std::string &x, std::int64_t times, const std::string &name) {
    // The extra axis puts the copies next to each other: [a, b] becomes the column a, b, then the
    // rows a a and b b, and flattens to a a b b. Tiling the [1, N] row directly would give a b a
    // b. The names in between derive from `name`, so each call within one model needs its own.
    model.op("expand_dims", {{"x", ref(x)}, {"axes", ints({2})}}, {{name + "_column", DType::fp32, {1, -1, 1}}})
        .op("tile", {{"x", ref(name + "_column")}, {"reps", ints({1, 1, times})}},
            {{name + "_tiled", DType::fp32, {1, -1, times}}})
        .op("reshape", {{"x", ref(name + "_tiled")}, {"shape", ints({1, -1})}}, {{name, DType::fp32, {1, -1}}});
}

// Row `row` of the [1, 2, F] `x` as [1, F].
void channel(ModelWriter &model, const std::string &x, int row, const std::string &name) {
    // The 0 in `end` for the last axis is a placeholder: end_mask makes the slice run to the end,
    // whatever F is. The slice keeps three axes, so the reshape drops the middle one.
    model
        .op("slice_by_index",
            {{"x", ref(x)},
             {"begin", ints({0, row, 0})},
             {"end", ints({1, row + 1, 0})},
             {"end_mask", bools({false, false, true})}},
            {{name + "_row", DType::fp32, {1, 1, -1}}})
        .op("reshape", {{"x", ref(name + "_row")}, {"shape", ints({1, -1})}}, {{name, DType::fp32, {1, -1}}});
}

} // namespace

// Each id's (frames, pitch, loudness) at the start of its row of text-encoder width, the rest zero.
void gatherSounds(ModelWriter &model, const std::string &ids, const Dims &shape, const std::string &name) {
    std::vector<float> table;
    for (const auto &sound : phonemeSounds()) {
        table.insert(table.end(), {static_cast<float>(sound.frames), sound.pitchHz, sound.loudness});
        // The three values are already counted in table.size(), so adding kBertWidth - 3 (765)
        // completes the row. Row r therefore starts at r * 768, as the constant's shape demands.
        table.resize(table.size() + static_cast<std::size_t>(kBertWidth) - 3, 0.0F);
    }
    const auto rows = static_cast<std::int64_t>(phonemeSounds().size());
    // Gathering along axis 0 replaces each id by its whole row, so ids of [1, T] give [1, T, 768].
    // The constant has a fixed name, so this can be called once per model, and ids must stay below
    // the number of rows.
    model.constant("sounds", DType::fp32, {rows, kBertWidth}, table)
        .op("gather", {{"x", ref("sounds")}, {"indices", ref(ids)}, {"axis", i32(0)}},
            {{name, DType::fp32, shape}});
}

// Builds a T by F matrix of zeros and ones that says which token covers which frame, then
// multiplies both token tables by it. Durations [2, 3] give starts [0, 2], ends [2, 5] and frames
// 0 to 4: row 0 is 1 1 0 0 0 and row 1 is 0 0 1 1 1. The ranges are half open, so each frame
// belongs to one token, and a token of duration 0 covers none and vanishes from the output.
ModelWriter alignmentModel(std::int64_t dWidth, std::int64_t tWidth) {
    ModelWriter model;
    tokenInput(model, "pred_dur", DType::int32);
    model.rangeInput("d", DType::fp16, {1, 8, dWidth}, {{1, 1}, {1, kMaxTokens}, {dWidth, dWidth}});
    model.rangeInput("t_en", DType::fp16, {1, tWidth, 8}, {{1, 1}, {tWidth, tWidth}, {1, kMaxTokens}});
    asFloat(model, "pred_dur", "durations", {1, -1});
    // Both d and t_en hold a value per token, but d has tokens on axis 1 and t_en on axis 2. Only
    // d needs the transpose further down, because matmul sums over the last axis of its left
    // operand.
    asFloat(model, "d", "d32", {1, -1, dWidth});
    asFloat(model, "t_en", "t_en32", {1, tWidth, -1});
    model
        // Token t covers the frames [start_t, end_t): exclusive and inclusive running sums of the durations.
        .op("cumsum", {{"x", ref("durations")}, {"axis", i32(1)}}, {{"ends", DType::fp32, {1, -1}}})
        .op("cumsum", {{"x", ref("durations")}, {"axis", i32(1)}, {"exclusive", boolean(true)}},
            {{"starts", DType::fp32, {1, -1}}})
        .op("reduce_sum", {{"x", ref("durations")}, {"axes", ints({0, 1})}, {"keep_dims", boolean(false)}},
            {{"total", DType::fp32, {}}})
        .op("range_1d", {{"start", f32(0.0F)}, {"end", ref("total")}, {"step", f32(1.0F)}},
            {{"frame_index", DType::fp32, {-1}}})
        .op("reshape", {{"x", ref("ends")}, {"shape", ints({-1, 1})}}, {{"ends_column", DType::fp32, {-1, 1}}})
        .op("reshape", {{"x", ref("starts")}, {"shape", ints({-1, 1})}}, {{"starts_column", DType::fp32, {-1, 1}}})
        .op("greater_equal", {{"x", ref("frame_index")}, {"y", ref("starts_column")}},
            {{"after_start", DType::boolean, {-1, -1}}})
        .op("less", {{"x", ref("frame_index")}, {"y", ref("ends_column")}}, {{"before_end", DType::boolean, {-1, -1}}})
        .op("logical_and", {{"x", ref("after_start")}, {"y", ref("before_end")}},
            {{"covers", DType::boolean, {-1, -1}}})
        .op("cast", {{"x", ref("covers")}, {"dtype", str("fp32")}}, {{"alignment", DType::fp32, {-1, -1}}})
        .op("transpose", {{"x", ref("d32")}, {"perm", ints({0, 2, 1})}}, {{"d_rows", DType::fp32, {1, dWidth, -1}}})
        .op("matmul", {{"x", ref("d_rows")}, {"y", ref("alignment")}}, {{"en", DType::fp32, {1, dWidth, -1}}})
        .op("matmul", {{"x", ref("t_en32")}, {"y", ref("alignment")}}, {{"asr", DType::fp32, {1, tWidth, -1}}})
        .output("en")
        .output("asr");
    return model;
}

namespace {

ModelWriter albertModel() {
    ModelWriter model;
    tokenInput(model, "input_ids", DType::int32);
    tokenInput(model, "attention_mask", DType::int32);
    // The result takes the default name of gatherSounds(), "bert_dur", which is the name the
    // output line refers to.
    gatherSounds(model, "input_ids", {1, -1, kBertWidth});
    model.output("bert_dur");
    return model;
}

// Takes the three leading values of each row apart again. Value 0 is divided by the speed, so 6
// frames at speed 2 become a duration of 3, while values 1 and 2 pass on as pitch and loudness.
// The duration stays a fraction where the division leaves one (5 at speed 2 gives 2.5), whereas
// the alignment stage takes int32, so the conversion to whole frames happens between the two
// stages.
ModelWriter postAlbertModel() {
    ModelWriter model;
    model.rangeInput("bert_dur", DType::fp16, {1, 8, kBertWidth}, {{1, 1}, {1, kMaxTokens}, {kBertWidth, kBertWidth}});
    tokenInput(model, "input_ids", DType::int32);
    model.input("style_s", DType::fp16, {1, 128}).input("speed", DType::fp16, {1});
    tokenInput(model, "attention_mask", DType::int32);
    asFloat(model, "bert_dur", "sounds", {1, -1, kBertWidth});
    asFloat(model, "speed", "speed32", {1});
    // The token axis has a true end_mask, so its 0 end is ignored and the slices follow T. The
    // other axes cut [0, 1) for the frames and [1, 3) for pitch and loudness, matching the order
    // in which gatherSounds() fills a row.
    model
        .op("slice_by_index",
            {{"x", ref("sounds")},
             {"begin", ints({0, 0, 0})},
             {"end", ints({1, 0, 1})},
             {"end_mask", bools({false, true, false})}},
            {{"frames", DType::fp32, {1, -1, 1}}})
        .op("reshape", {{"x", ref("frames")}, {"shape", ints({1, -1})}}, {{"frames_row", DType::fp32, {1, -1}}})
        .op("real_div", {{"x", ref("frames_row")}, {"y", ref("speed32")}}, {{"duration", DType::fp32, {1, -1}}})
        .op("slice_by_index",
            {{"x", ref("sounds")},
             {"begin", ints({0, 0, 1})},
             {"end", ints({1, 0, 3})},
             {"end_mask", bools({false, true, false})}},
            {{"d", DType::fp32, {1, -1, 2}}})
        .op("transpose", {{"x", ref("d")}, {"perm", ints({0, 2, 1})}}, {{"t_en", DType::fp32, {1, 2, -1}}})
        .output("duration")
        .output("d")
        .output("t_en");
    return model;
}

// Row 0 is pitch and row 1 loudness, the order in which the token values were sliced earlier in
// the chain. Doubling F frames gives 2F values, the rate at which the noise and vocoder stages
// count their 300 samples.
ModelWriter prosodyModel() {
    ModelWriter model;
    model.rangeInput("en", DType::fp16, {1, 2, 8}, {{1, 1}, {2, 2}, {1, -1}});
    model.input("style_s", DType::fp16, {1, 128});
    asFloat(model, "en", "en32", {1, 2, -1});
    channel(model, "en32", 0, "pitch");
    channel(model, "en32", 1, "loudness");
    repeatValues(model, "pitch", 2, "F0");
    repeatValues(model, "loudness", 2, "N");
    model.output("F0").output("N");
    return model;
}

// Adds up the phase sample by sample instead of computing pitch times time, so the wave has no
// jump where the pitch changes. At 200 Hz a step is 2π / 120, hence one cycle in 120 samples. At
// pitch 0 the phase stands still and the sine holds its last value; the silence comes from the
// zero loudness applied in the vocoder stage.
ModelWriter noiseModel() {
    ModelWriter model;
    model.rangeInput("F0_curve", DType::fp32, {1, 16}, {{1, 1}, {1, -1}});
    model.input("style_timbre", DType::fp32, {1, 128});
    repeatValues(model, "F0_curve", kSamplesPerValue, "pitch_per_sample");
    model
        .op("mul", {{"x", ref("pitch_per_sample")}, {"y", f32(kTwoPi / kSampleRate)}},
            {{"phase_step", DType::fp32, {1, -1}}})
        .op("cumsum", {{"x", ref("phase_step")}, {"axis", i32(1)}}, {{"phase", DType::fp32, {1, -1}}})
        .op("sin", {{"x", ref("phase")}}, {{"x_source_0", DType::fp32, {1, -1}}})
        .op("cos", {{"x", ref("phase")}}, {{"x_source_1", DType::fp32, {1, -1}}})
        .output("x_source_0")
        .output("x_source_1");
    return model;
}

// The source must be 300 times as long as N_pred for the product to fit, as in the default shapes:
// 16 values and 4800 samples. An "a" of 6 frames at speed 1 gives 12 values, so 3600 samples of a
// 200 Hz sine scaled by 0.5.
ModelWriter vocoderModel() {
    ModelWriter model;
    model.rangeInput("asr", DType::fp16, {1, 2, 8}, {{1, 1}, {2, 2}, {1, -1}});
    model.rangeInput("F0_curve", DType::fp16, {1, 16}, {{1, 1}, {1, -1}});
    model.rangeInput("N_pred", DType::fp16, {1, 16}, {{1, 1}, {1, -1}});
    model.rangeInput("x_source_0", DType::fp16, {1, 4800}, {{1, 1}, {1, -1}});
    model.rangeInput("x_source_1", DType::fp16, {1, 4800}, {{1, 1}, {1, -1}});
    model.input("style_timbre", DType::fp16, {1, 128});
    asFloat(model, "N_pred", "loudness", {1, -1});
    asFloat(model, "x_source_0", "source", {1, -1});
    repeatValues(model, "loudness", kSamplesPerValue, "gain");
    model.op("mul", {{"x", ref("source")}, {"y", ref("gain")}}, {{"x_pre", DType::fp32, {1, -1}}}).output("x_pre");
    return model;
}

ModelWriter tailModel() {
    ModelWriter model;
    model.rangeInput("x_pre", DType::fp32, {1, 4800}, {{1, 1}, {1, -1}});
    // An output is known by its variable's name, so an identity op is needed to hand "x_pre" on as
    // "audio".
    model.op("identity", {{"x", ref("x_pre")}}, {{"audio", DType::fp32, {1, -1}}}).output("audio");
    return model;
}

} // namespace

namespace {

// Symbols that sound as silence: pauses, stress and length marks, and the voiceless consonants.
constexpr std::string_view kSilentSymbols[] = {"!", "?", ";", ":", "—", "…", "\"",     "(", ")", "“", "”", "¡",
                                               "¿", "«", "»", "ˈ", "ˌ", "ː", "\u0303", "ʲ", "ʔ", "c", "f", "h",
                                               "p", "q", "x", "θ", "ʃ", "ɕ", "ɸ",      "ʦ", "ʧ", "ʨ", "ç"};

// Symbols with a voice of their own: the remaining letters, the letters the English converter writes for
// its diphthongs, the phonetic symbols of the European and Japanese converters, the Mandarin tone digits,
// the Mandarin initials and finals in bopomofo and the compound finals the Mandarin converter writes as
// one character.
constexpr std::string_view kVoicedSymbols[] = {
    "g",  "j",  "l",  "m",  "n",  "r",  "v",  "w",  "y",  "z",  "A",  "I",  "O",  "W",  "Y",  "Q",  "æ",
    "ð",  "ŋ",  "ø",  "œ",  "ɐ",  "ɑ",  "ɒ",  "ɔ",  "ə",  "ɚ",  "ɛ",  "ɜ",  "ɡ",  "ɣ",  "ɥ",  "ɨ",  "ɪ",
    "ɯ",  "ɲ",  "ɴ",  "ɹ",  "ɾ",  "ʁ",  "ʊ",  "ʌ",  "ʎ",  "ʑ",  "ʒ",  "ʝ",  "ʣ",  "ʤ",  "ʥ",  "β",  "ᵝ",
    "ᵻ",  "1",  "2",  "3",  "4",  "5",  "ㄅ", "ㄆ", "ㄇ", "ㄈ", "ㄉ", "ㄊ", "ㄋ", "ㄌ", "ㄍ", "ㄎ", "ㄏ",
    "ㄐ", "ㄑ", "ㄒ", "ㄓ", "ㄔ", "ㄕ", "ㄖ", "ㄗ", "ㄘ", "ㄙ", "ㄚ", "ㄛ", "ㄜ", "ㄝ", "ㄞ", "ㄟ", "ㄠ",
    "ㄡ", "ㄢ", "ㄣ", "ㄤ", "ㄥ", "ㄦ", "ㄧ", "ㄨ", "ㄩ", "ㄭ", "十", "月", "压", "言", "阳", "要", "阴",
    "应", "用", "又", "中", "穵", "外", "万", "王", "为", "文", "瓮", "我", "元", "云"};

// The first sounds, then the silent and the voiced symbols with lengths of 2 to 3 and 2 to 4 frames (so
// that 510 phonemes stay within the frames one chunk may have), and pitches spread over 110 to 330 Hz so
// that neighbouring symbols rarely share one.
std::vector<PhonemeSound> buildPhonemeSounds() {
    // The position in this vector is the input id: the boundary is 0 and "a" is 1. Inserting or
    // reordering symbols, here or in the two arrays, shifts the ids of everything behind them, in
    // the sound table and in the vocabulary alike.
    std::vector<PhonemeSound> sounds{
        {"", 2, 0.0F, 0.0F},    {"a", 6, 200.0F, 0.5F}, {"e", 5, 250.0F, 0.4F}, {"i", 4, 300.0F, 0.5F},
        {"o", 6, 160.0F, 0.6F}, {"u", 5, 180.0F, 0.5F}, {"b", 2, 0.0F, 0.0F},   {"d", 2, 0.0F, 0.0F},
        {"k", 3, 0.0F, 0.0F},   {"s", 3, 0.0F, 0.0F},   {"t", 2, 0.0F, 0.0F},   {" ", 3, 0.0F, 0.0F},
        {".", 4, 0.0F, 0.0F},   {",", 3, 0.0F, 0.0F},
    };
    int index = 0;
    // Lengths alternate between 2 and 3 frames, so "!" gets 2 and "?" gets 3.
    for (const std::string_view symbol : kSilentSymbols)
        sounds.push_back({std::string(symbol), 2 + index++ % 2, 0.0F, 0.0F});
    index = 0;
    for (const std::string_view symbol : kVoicedSymbols) {
        // The product is reduced before 110 is added, so pitches run from 110 to 330: index 1
        // gives 157 and index 5 gives 110 + 235 % 221 = 124. As 47 and 221 share no factor,
        // pitches repeat only after 221 symbols, more than the array holds.
        const auto pitch = static_cast<float>(110 + index * 47 % 221);
        // Loudness cycles through 0.3, 0.4, 0.5 and 0.6, and the length below through 2, 3 and 4
        // frames.
        const float loudness = 0.3F + 0.1F * static_cast<float>(index % 4);
        sounds.push_back({std::string(symbol), 2 + index % 3, pitch, loudness});
        ++index;
    }
    return sounds;
}

} // namespace

const std::vector<PhonemeSound> &phonemeSounds() {
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference, and every model and vocabulary sees the same ids.
    static const std::vector<PhonemeSound> sounds = buildPhonemeSounds();
    return sounds;
}

const std::vector<std::string> &stageStems() {
    static const std::vector<std::string> stems{"KokoroAlbert",     "KokoroPostAlbert", "KokoroAlignment",
                                                "KokoroProsody_v2", "KokoroNoise_v2",   "KokoroVocoder",
                                                "KokoroTail_v2"};
    return stems;
}

// The stems compared here must match those of stageStems(), since writeStageStandIns() feeds that
// list through this function; a stem without a branch ends in the exception.
ModelWriter stageModel(const std::string &stem) {
    if (stem == "KokoroAlbert")
        return albertModel();
    if (stem == "KokoroPostAlbert")
        return postAlbertModel();
    if (stem == "KokoroAlignment")
        return alignmentModel();
    if (stem == "KokoroProsody_v2")
        return prosodyModel();
    if (stem == "KokoroNoise_v2")
        return noiseModel();
    if (stem == "KokoroVocoder")
        return vocoderModel();
    if (stem == "KokoroTail_v2")
        return tailModel();
    throw std::invalid_argument("no Kokoro stage stand-in named " + stem);
}

void writeStageStandIns(const fs::path &folder) {
    for (const std::string &stem : stageStems())
        stageModel(stem).write(folder / (stem + ".mlmodelc"));
}

} // namespace sonvale::kokorostandins
