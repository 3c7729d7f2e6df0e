#include "Sonvale/ASR/Cohere/CoherePipeline.hpp"

#include "Sonvale/ASR/Cohere/CohereAsrConfig.hpp"
#include "Sonvale/ASR/Cohere/CohereAsrError.hpp"
#include "Sonvale/ASR/Shared/DenseSpeech.hpp"
#include "Sonvale/ASR/Shared/HeardStretch.hpp"
#include "Sonvale/ASR/Shared/OverlapSeam.hpp"
#include "Sonvale/ASR/Shared/RepetitionStart.hpp"
#include "Sonvale/ASR/Shared/TokenStreamMerge.hpp"
#include "Sonvale/ASR/Shared/TokenVocabularyFile.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/SecondsSince.hpp"
#include "Sonvale/Shared/StringUtils.hpp"
#include "platform/core/JsonReader.hpp"
#include "platform/core/NumberFormat.hpp"
#include "platform/core/WholeFile.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/text/Unicode.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace sonvale {
namespace fs = std::filesystem;
namespace ml = platform::ml;

namespace {

constexpr int kFixedMelFrames = 3500;     // 35 s at 100 mel frames per second
constexpr int kEncoderFramesFull = 438;   // encoder frames of a full 35 s window
constexpr int kWindowHopSamples = 480000; // 30 s
constexpr int kWindowOverlapSamples = CohereAsrConfig::maxSamples - kWindowHopSamples;
constexpr int kCohereMergeWindowTokens = 32;
constexpr int kCohereMergeMinMatch = 4;
// Samples of one encoder frame (8 mel hops of 160): stretches of dense speech are cut on this grid.
constexpr std::size_t kCohereFrameSamples = 1280;
// A stretch that fills a pass is split only when it is at least this long and holds at least this
// many samples per token it said (more than 25 tokens a second is beyond speech).
constexpr std::size_t kCohereShortestSplitSamples = 5 * kCohereFrameSamples;
constexpr std::size_t kCohereSplitSamplesPerToken = CohereAsrConfig::sampleRate / 25;
constexpr std::size_t kCohereShortestLoopSplitSamples = 15 * CohereAsrConfig::sampleRate;
constexpr std::string_view kWordBoundaryPiece = "\xE2\x96\x81"; // U+2581

const AppLogger &pipelineLogger() {
    static const AppLogger logger("CoherePipeline");
    return logger;
}

using Clock = std::chrono::steady_clock;

CoherePipeline::Vocabulary loadVocabulary(const fs::path &vocabDir) {
    const fs::path file = vocabDir / "vocab.json";
    const std::string text = ::platform::readWholeFile(file, kMaxTokenVocabularyBytes);
    if (::platform::isBlankJsonText(text))
        throw CohereAsrError::modelNotFound("vocab.json at " + file.string() + " is empty");
    const nlohmann::json json = ::platform::parseJsonText(text);
    const bool allText =
        json.is_object() && std::all_of(json.begin(), json.end(), [](const auto &value) { return value.is_string(); });
    if (!allText)
        throw CohereAsrError::modelNotFound("Invalid vocab.json format");
    CoherePipeline::Vocabulary vocabulary;
    for (const auto &[key, piece] : json.items())
        if (const auto id = StringUtils::decimalInt(key))
            vocabulary[*id] = piece.get<std::string>();
    // Without a single piece every transcript would come out empty.
    if (vocabulary.empty())
        throw CohereAsrError::modelNotFound("vocab.json at " + file.string() + " holds no tokens");
    pipelineLogger().info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens");
    return vocabulary;
}

void appendUtf8(std::string &text, std::string &bytes) {
    if (bytes.empty())
        return;
    text += platform::text::utf8FromScalars(platform::text::unicodeScalars(bytes));
    bytes.clear();
}

std::string cohereSeconds(std::size_t samples) {
    return platform::formatFixed(static_cast<double>(samples) / CohereAsrConfig::sampleRate, 2);
}

// The tokens one pass holds: the first comes from the prompt's last step, so one more than the budget,
// within the decoder's positions after the prompt.
int cohereTokensPerPass(int maxNewTokens) {
    return std::clamp(maxNewTokens + 1, 0, CohereAsrConfig::maxSeqLen - 9);
}

// "1 token", "N tokens".
std::string cohereTokenCount(int tokens) {
    return std::to_string(tokens) + (tokens == 1 ? " token" : " tokens");
}

// "the decoder's limit of N tokens a pass (maxNewTokens M)".
std::string passLimitText(int maxNewTokens) {
    return "the decoder's limit of " + cohereTokenCount(cohereTokensPerPass(maxNewTokens)) + " a pass (maxNewTokens " +
           std::to_string(maxNewTokens) + ")";
}

HeardStretch cohereHeardStretch(const std::vector<int> &tokens, std::size_t start, std::size_t end, bool spread,
                                bool toEnd) {
    return {tokens, start, end, spread, toEnd};
}

// Stretches in order of their start, overlapping or touching ones made one.
std::vector<std::pair<std::size_t, std::size_t>> coalesced(std::vector<std::pair<std::size_t, std::size_t>> stretches) {
    std::sort(stretches.begin(), stretches.end());
    std::vector<std::pair<std::size_t, std::size_t>> joined;
    for (const auto &stretch : stretches) {
        if (!joined.empty() && stretch.first <= joined.back().second)
            joined.back().second = std::max(joined.back().second, stretch.second);
        else
            joined.push_back(stretch);
    }
    return joined;
}

// "from A s to B s, from C s to D s".
std::string stretchesText(const std::vector<std::pair<std::size_t, std::size_t>> &stretches) {
    std::string text;
    for (const auto &[from, to] : stretches)
        text +=
            std::string(text.empty() ? "" : ", ") + "from " + cohereSeconds(from) + " s to " + cohereSeconds(to) + " s";
    return text;
}

bool isCohereBlankOrTab(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

std::string_view CoherePipeline::compiledFileName(DecoderVariant variant) {
    return variant == DecoderVariant::v2 ? "cohere_decoder_cache_external_v2.mlmodelc"
                                         : "cohere_decoder_cache_external.mlmodelc";
}

bool CoherePipeline::usesStaticSelfMask(DecoderVariant variant) {
    return variant == DecoderVariant::v2;
}

std::string_view CoherePipeline::variantName(DecoderVariant variant) {
    return variant == DecoderVariant::v2 ? "v2" : "v1";
}

CoherePipeline::CoherePipeline(CohereMelSpectrogram mel) : mel_(std::move(mel)) {
    // The encoder input is 128 rows; fewer would be read past their end.
    if (mel_.config().nMels != CohereAsrConfig::numMelBins)
        throw CohereAsrError::invalidInput("The mel extractor must give " +
                                           std::to_string(CohereAsrConfig::numMelBins) + " mel rows, not " +
                                           std::to_string(mel_.config().nMels));
}

CoherePipeline::~CoherePipeline() = default;

CoherePipeline::ModelLoader CoherePipeline::runtimeModelLoader() {
    return [](const fs::path &folder, const ml::MLModelConfiguration &configuration) -> ModelPointer {
        return ml::MLModel::load(folder, configuration);
    };
}

CoherePipeline::LoadedModels CoherePipeline::loadModels(const fs::path &encoderDir, const fs::path &decoderDir,
                                                        const fs::path &vocabDir, DecoderVariant decoderVariant,
                                                        ml::MLComputeUnits computeUnits, const ModelLoader &loader) {
    ml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    const fs::path encoderPath = encoderDir / "cohere_encoder.mlmodelc";
    const fs::path decoderPath = decoderDir / compiledFileName(decoderVariant);
    std::error_code ignored;
    if (!fs::exists(decoderPath, ignored))
        throw CohereAsrError::modelNotFound("Decoder not found at " + decoderPath.string() +
                                            " (variant: " + std::string(variantName(decoderVariant)) + ").");

    pipelineLogger().info("Loading encoder from " + encoderPath.string());
    LoadedModels models;
    models.encoder = loader(encoderPath, configuration);
    pipelineLogger().info("Loading decoder from " + decoderPath.string());
    models.decoder = loader(decoderPath, configuration);
    if (!models.decoder->modelDescription().inputDescriptionsByName.contains("k_cache_0"))
        throw CohereAsrError::decodingFailed("Decoder at " + decoderPath.string() +
                                             " is not cache-external (missing k_cache_0).");
    models.vocabulary = loadVocabulary(vocabDir);
    models.decoderVariant = decoderVariant;
    return models;
}

CoherePipeline::TranscriptionResult CoherePipeline::transcribe(const std::vector<float> &audio,
                                                               const LoadedModels &models,
                                                               CohereAsrConfig::Language language, int maxNewTokens,
                                                               float repetitionPenalty, int noRepeatNgram) const {
    std::lock_guard lock(mutex_);
    const auto start = Clock::now();
    if (audio.size() > static_cast<std::size_t>(CohereAsrConfig::maxSamples))
        pipelineLogger().warning(
            "Audio of " + platform::formatFixed(static_cast<double>(audio.size()) / CohereAsrConfig::sampleRate, 2) +
            " s is longer than the " + platform::formatFixed(CohereAsrConfig::maxAudioSeconds, 0) +
            " s one pass transcribes; only the first " + platform::formatFixed(CohereAsrConfig::maxAudioSeconds, 0) +
            " s are transcribed (transcribeLong takes any length)");
    TranscriptionResult result;
    const PassRequest request{models, language, maxNewTokens, repetitionPenalty, noRepeatNgram};
    finish(transcribeWhole(audio.data(), 0, audio.size(), request, result), request, result);
    result.totalSeconds = secondsSince(start);
    return result;
}

CoherePipeline::TranscriptionResult CoherePipeline::transcribeLong(const std::vector<float> &audio,
                                                                   const LoadedModels &models,
                                                                   CohereAsrConfig::Language language, int maxNewTokens,
                                                                   float repetitionPenalty, int noRepeatNgram) const {
    if (audio.size() <= static_cast<std::size_t>(CohereAsrConfig::maxSamples))
        return transcribe(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram);

    std::lock_guard lock(mutex_);
    const auto begin = Clock::now();
    const std::size_t total = audio.size();
    const auto windowLength = static_cast<std::size_t>(CohereAsrConfig::maxSamples);
    const PassRequest request{models, language, maxNewTokens, repetitionPenalty, noRepeatNgram};
    TranscriptionResult result;
    Decoded joined = transcribeWhole(audio.data(), 0, windowLength, request, result);
    Decoded previous = joined;
    std::size_t start = 0;
    std::size_t end = windowLength;
    while (true) {
        if (start + windowLength >= total)
            break;
        start += kWindowHopSamples;
        end = std::min(start + windowLength, total);
        if (end - start <= static_cast<std::size_t>(kWindowOverlapSamples))
            break;
        Decoded window = transcribeWhole(audio.data(), start, end - start, request, result);
        const int reach =
            previous.filled || window.filled
                ? denseMergeReach(kCohereMergeWindowTokens, kWindowOverlapSamples,
                                  {{previous.tokens.size(), windowLength}, {window.tokens.size(), end - start}})
                : kCohereMergeWindowTokens;
        joined = joinStretches(std::move(joined), previous, window, reach, request, result);
        previous = std::move(window);
    }
    finish(std::move(joined), request, result);
    result.totalSeconds = secondsSince(begin);
    return result;
}

CoherePipeline::Decoded CoherePipeline::transcribeWhole(const float *audio, std::size_t start, std::size_t count,
                                                        const PassRequest &request, TranscriptionResult &timing) const {
    Decoded whole = transcribeWindow(audio + start, count, request, timing);
    // One pass beyond 35 s hears only its first 35 s; so do its stretches.
    count = std::min(count, static_cast<std::size_t>(CohereAsrConfig::maxSamples));
    whole.start = start;
    whole.end = start + count;
    if (!whole.reachedLimit)
        return whole;
    // A smaller budget is the caller's choice of how much a pass says: shorter stretches, each holding
    // that little, would overlap by fewer tokens than a join needs and keep words twice.
    if (request.maxNewTokens < defaultMaxNewTokens)
        return keptCut(start, count, std::move(whole));
    whole.filled = true;
    // Shorter than this, a stretch that fills a pass says more than 25 tokens a second, far beyond speech,
    // or has too few tokens to join halves on. A pass that ends in a loop is split only while its stretch
    // is long, so that speech around noise or music is kept at a bounded cost.
    const std::size_t tokens = whole.tokens.size();
    std::size_t shortest = std::max(kCohereShortestSplitSamples, tokens * kCohereSplitSamplesPerToken);
    if (findRepetitionStart(whole.tokens))
        shortest = std::max(shortest, kCohereShortestLoopSplitSamples);
    if (count < shortest || tokens < 2 * static_cast<std::size_t>(kCohereMergeMinMatch))
        return keptUndecodable(start, count, std::move(whole));
    return transcribeSplit(audio, start, count, whole, request, timing);
}

CoherePipeline::Decoded CoherePipeline::transcribeSplit(const float *audio, std::size_t start, std::size_t count,
                                                        const Decoded &whole, const PassRequest &request,
                                                        TranscriptionResult &timing) const {
    // Two halves overlapping by at least a fifth, cut on the encoder's frame grid so that both hear their
    // frames as the whole stretch did.
    const std::size_t frames = (count + kCohereFrameSamples - 1) / kCohereFrameSamples;
    const std::size_t halfFrames = (3 * frames + 4) / 5;
    const std::size_t firstCount = std::min(count, halfFrames * kCohereFrameSamples);
    const std::size_t secondStart = (frames - halfFrames) * kCohereFrameSamples;
    const Decoded first = transcribeWhole(audio, start, firstCount, request, timing);
    const Decoded second = transcribeWhole(audio, start + secondStart, count - secondStart, request, timing);
    const auto wholly = [](const Decoded &half, std::size_t from, std::size_t to) {
        return half.undecodable.size() == 1 && half.undecodable.front() == std::pair{from, to};
    };
    if (wholly(first, start, start + firstCount) && wholly(second, start + secondStart, start + count))
        return keptUndecodable(start, count, whole);

    const int reach = denseMergeReach(kCohereMergeWindowTokens, firstCount - secondStart,
                                      {{first.tokens.size(), firstCount}, {second.tokens.size(), count - secondStart}});
    Decoded joined = joinStretches(first, first, second, reach, request, timing);
    joined.filled = true;
    joined.encoding = whole.encoding;
    joined.onePass = false;
    if (!joined.undecodable.empty())
        return joined;
    // The pass that filled heard at least its tokens: a half far short of its share of them, or halves
    // that together say less, heard less than the whole stretch did and are not taken for it.
    const auto farShort = [&](const Decoded &half, std::size_t samples) {
        return 4 * half.tokens.size() * count < whole.tokens.size() * samples;
    };
    if (farShort(first, firstCount) || farShort(second, count - secondStart) ||
        joined.tokens.size() < whole.tokens.size())
        return keptUndecodable(start, count, whole);
    return joined;
}

namespace {

// Cuts `tokens` where they began to repeat (a decoder that never ends says one run again and again),
// keeping the run once and noting where it stands in `rounds`.
void keepOneLoopRound(std::vector<int> &tokens, std::vector<std::pair<std::size_t, std::size_t>> &rounds) {
    if (const auto repetition = findRepetitionStart(tokens)) {
        tokens.resize(repetition->keptEnd());
        rounds = {{repetition->firstInstance, repetition->keptEnd()}};
    }
}

// Where `second` stops repeating what `first` said: the end of `second`'s round of a loop (starting within
// `reach` tokens) when it is the round that ends `first` and `second` said before it only what `first` said
// right before its own; 0 otherwise.
std::size_t sameLoopEnd(const std::vector<int> &first, std::pair<std::size_t, std::size_t> firstRound,
                        const std::vector<int> &second, std::pair<std::size_t, std::size_t> secondRound, int reach) {
    const auto [roundStart, roundEnd] = firstRound;
    const auto [otherStart, otherEnd] = secondRound;
    if (otherStart >= static_cast<std::size_t>(std::max(reach, 0)) || otherStart > roundStart ||
        otherEnd - otherStart != roundEnd - roundStart)
        return 0;
    const auto said = first.begin() + static_cast<std::ptrdiff_t>(roundStart - otherStart);
    const bool same = std::equal(second.begin(), second.begin() + static_cast<std::ptrdiff_t>(otherEnd), said);
    return same ? otherEnd : 0;
}

// Whether the tokens so far (`before` of them) end with a round kept of a loop.
bool joinedEndsInLoop(const auto &joined, std::size_t before) {
    return !joined.loopRounds.empty() && joined.loopRounds.back().second == before;
}

// How many of `stretch`'s `repeatedAtCut` the tokens so far hold already, where its seam took all of its
// round for what came before it (the same words said again and again over the overlap): the tokens so far
// end with the round and that many more of what the pass said after it. Of the ends that match, the
// shortest: words said again and again match again one round further back. Nothing where none matches.
std::optional<std::size_t> joinedEndsWithItsRound(const std::vector<int> &joined, const auto &stretch) {
    if (stretch.loopRounds.empty() || stretch.loopRounds.back().second != stretch.tokens.size())
        return std::nullopt;
    std::vector<int> said(stretch.tokens.begin() + static_cast<std::ptrdiff_t>(stretch.loopRounds.back().first),
                          stretch.tokens.end());
    const std::size_t round = said.size();
    said.insert(said.end(), stretch.repeatedAtCut.begin(), stretch.repeatedAtCut.end());
    for (std::size_t length = round; length <= std::min(said.size(), joined.size()); ++length)
        if (std::equal(said.begin(), said.begin() + static_cast<std::ptrdiff_t>(length),
                       joined.end() - static_cast<std::ptrdiff_t>(length)))
            return length - round;
    return std::nullopt;
}

} // namespace

CoherePipeline::Decoded CoherePipeline::keptUndecodable(std::size_t start, std::size_t count, Decoded whole) {
    keepOneLoopRound(whole.tokens, whole.loopRounds);
    whole.undecodable = {{start, start + count}};
    whole.spread = false;
    whole.toEnd = false;
    return whole;
}

CoherePipeline::Decoded CoherePipeline::keptCut(std::size_t start, std::size_t count, Decoded whole) {
    std::vector<int> said = whole.tokens;
    keepOneLoopRound(whole.tokens, whole.loopRounds);
    if (!whole.loopRounds.empty()) {
        whole.firstCutToken.reset();
        whole.repeatedAtCut.assign(said.begin() + static_cast<std::ptrdiff_t>(whole.tokens.size()), said.end());
    }
    whole.cut = {{start, start + count}};
    whole.spread = false;
    whole.toEnd = false;
    return whole;
}

CoherePipeline::Decoded CoherePipeline::joinStretches(Decoded joined, const Decoded &previous, const Decoded &next,
                                                      int reach, const PassRequest &request,
                                                      TranscriptionResult &timing) const {
    std::size_t before = joined.tokens.size();
    const std::pair<std::size_t, std::size_t> previousWhole{previous.start, previous.end};
    const auto cutPrevious = std::find(joined.cut.begin(), joined.cut.end(), previousWhole);
    const bool cutAtPrevious = cutPrevious != joined.cut.end();
    std::size_t skipped = 0;
    bool cutSaidAll = previous.repeatedAtCut.empty();
    if (!joined.tokens.empty() && !next.tokens.empty()) {
        const OverlapHeard overlap = overlapHeard(previous, next.start, request, timing);
        // Where the overlap's pass looped or filled, what it said before that is measured as a whole overlap.
        const OverlapHeard begun = overlapBeginning(overlap);
        const CutPlace cut = !previous.toEnd && previous.onePass && !begun.tokens.empty()
                                 ? cutPlace(previous, next.start, begun, request, timing)
                                 : CutPlace{};
        // A cut pass that said something again and again was taken for a loop; where the pass over what came
        // before the overlap says the same, it was speech said again (a refrain), and is kept as said, from
        // where the tokens so far leave off.
        const bool refrainCut = cut.known && cut.inOverlap && !previous.repeatedAtCut.empty();
        const bool endsInItsRound = joinedEndsInLoop(joined, before);
        std::optional<std::size_t> alreadySaid;
        if (refrainCut)
            alreadySaid =
                endsInItsRound ? std::optional<std::size_t>(0) : joinedEndsWithItsRound(joined.tokens, previous);
        if (alreadySaid) {
            joined.tokens.insert(joined.tokens.end(),
                                 previous.repeatedAtCut.begin() + static_cast<std::ptrdiff_t>(*alreadySaid),
                                 previous.repeatedAtCut.end());
            if (endsInItsRound)
                joined.loopRounds.pop_back();
            before = joined.tokens.size();
            cutSaidAll = true;
        }
        skipped = overlapSeam(
            joined.tokens,
            cohereHeardStretch(previous.tokens, previous.start, previous.end, previous.spread, previous.toEnd),
            cohereHeardStretch(next.tokens, next.start, next.end, next.spread, next.toEnd), overlap,
            cut.known ? std::optional(cut.saidOfOverlap) : std::nullopt, reach, kCohereMergeMinMatch);
        // Both stretches heard the sound their decoder loops on, the second from later on: what the second
        // said before its round of the loop ends what the first said before its own. The round alone may be
        // shorter than a seam.
        // Not where the budget cut the first stretch's pass before the overlap: what it took for a loop was
        // over before the second began.
        const bool cutBeforeOverlap = cutAtPrevious && cut.known && !cut.inOverlap;
        if (skipped == 0 && joinedEndsInLoop(joined, before) && !next.loopRounds.empty() && !cutBeforeOverlap)
            skipped = sameLoopEnd(joined.tokens, joined.loopRounds.back(), next.tokens, next.loopRounds.front(), reach);
        // A pass cut by the budget lost what came after its last token. Where it was cut within the overlap,
        // the tokens so far keep all it said, and the next stretch said all the overlap did (or is cut
        // itself, and named), the next stretch heard what the cut left out; where the next stretch heard the
        // overlap, what the cut cost lies before it.
        if (cutAtPrevious) {
            const bool nextHeardOverlap = overlap.whole && saidOfOverlap(next.tokens, overlap).throughItsEnd;
            if (cut.inOverlap && cutSaidAll && (nextHeardOverlap || !next.cut.empty()) &&
                skipped == seamAfterCut(joined.tokens, next.tokens, overlap, cut.saidOfOverlap))
                joined.cut.erase(cutPrevious);
            else if (nextHeardOverlap)
                cutPrevious->second = std::max(previous.start, std::min(previous.end, next.start));
        }
    }
    joined.tokens.insert(joined.tokens.end(), next.tokens.begin() + static_cast<std::ptrdiff_t>(skipped),
                         next.tokens.end());
    // A round the seam cut into still ends the tokens so far with what is left of it.
    for (const auto &[roundStart, roundEnd] : next.loopRounds)
        if (roundEnd > skipped)
            joined.loopRounds.emplace_back(std::max(roundStart, skipped) - skipped + before,
                                           roundEnd - skipped + before);
    joined.filled = joined.filled || next.filled;
    joined.undecodable.insert(joined.undecodable.end(), next.undecodable.begin(), next.undecodable.end());
    joined.cut.insert(joined.cut.end(), next.cut.begin(), next.cut.end());
    joined.end = std::max(joined.end, next.end);
    joined.spread = joined.spread && next.spread;
    joined.toEnd = next.toEnd;
    return joined;
}

OverlapHeard CoherePipeline::overlapHeard(const Decoded &previous, std::size_t from, const PassRequest &request,
                                          TranscriptionResult &timing) const {
    if (!previous.encoding || from < previous.start)
        return {{}, false};
    Encoded slice = *previous.encoding;
    slice.firstFrame = static_cast<int>((from - previous.start) / kCohereFrameSamples);
    if (slice.firstFrame >= slice.validFrames)
        return {};
    // The decoder's whole room: the overlap is evidence, not text, and a caller's small budget would cut it.
    Decoded heard = decodeSlice(slice, defaultMaxNewTokens, request, timing);
    return {std::move(heard.tokens), !heard.reachedLimit};
}

CoherePipeline::CutPlace CoherePipeline::cutPlace(const Decoded &previous, std::size_t from,
                                                  const OverlapHeard &overlap, const PassRequest &request,
                                                  TranscriptionResult &timing) const {
    if (!previous.encoding || from <= previous.start)
        return {};
    Encoded before = *previous.encoding;
    before.validFrames = std::min(before.validFrames, static_cast<int>((from - previous.start) / kCohereFrameSamples));
    const Decoded said = decodeSlice(before, request.maxNewTokens, request, timing);
    std::vector<int> tokens = previous.tokens;
    tokens.insert(tokens.end(), previous.repeatedAtCut.begin(), previous.repeatedAtCut.end());
    const auto saidOfOverlap = cutStretchSaidOfOverlap(tokens, said.tokens, said.reachedLimit, overlap);
    if (!saidOfOverlap)
        return {};
    return {true, *saidOfOverlap, !said.reachedLimit};
}

void CoherePipeline::finish(Decoded decoded, const PassRequest &request, TranscriptionResult &result) {
    for (const auto &[from, to] : coalesced(std::move(decoded.undecodable)))
        pipelineLogger().warning("The audio from " + cohereSeconds(from) + " s to " + cohereSeconds(to) +
                                 " s cannot be decoded whole within " + passLimitText(request.maxNewTokens) +
                                 "; kept what was decoded of it before it began to repeat");
    if (!decoded.cut.empty()) {
        const std::size_t passes = decoded.cut.size();
        pipelineLogger().warning("maxNewTokens " + std::to_string(request.maxNewTokens) + " cut " +
                                 (passes == 1 ? std::string("the pass") : std::to_string(passes) + " passes") +
                                 " over the audio " + stretchesText(decoded.cut) + " at the limit of " +
                                 cohereTokenCount(cohereTokensPerPass(request.maxNewTokens)) +
                                 " a pass, before the speech ended; a budget of " +
                                 std::to_string(defaultMaxNewTokens) + " transcribes all of it");
    }
    result.tokenIds = std::move(decoded.tokens);
    result.text = convertTokensToText(result.tokenIds, request.models.vocabulary);
}

CoherePipeline::Decoded CoherePipeline::transcribeWindow(const float *samples, std::size_t count,
                                                         const PassRequest &request,
                                                         TranscriptionResult &timing) const {
    auto features = mel_.compute(std::vector<float>(samples, samples + count));
    const auto padded =
        CohereMelSpectrogram::padOrTruncate(std::move(features.mel), features.validFrames, kFixedMelFrames);
    if (padded.featureLength < 1)
        throw CohereAsrError::invalidInput("Audio too short to extract mel features");

    const auto started = Clock::now();
    const Encoded encoded = runEncoder(padded, *request.models.encoder);
    timing.encoderSeconds += secondsSince(started);

    Decoded decoded = decodeSlice(encoded, request.maxNewTokens, request, timing);
    decoded.encoding = std::make_shared<const Encoded>(encoded);
    return decoded;
}

CoherePipeline::Decoded CoherePipeline::decodeSlice(const Encoded &encoded, int maxNewTokens,
                                                    const PassRequest &request, TranscriptionResult &timing) const {
    const auto started = Clock::now();
    Decoded decoded =
        decodeCacheExternal(encoded, request.language, maxNewTokens, request.repetitionPenalty, request.noRepeatNgram,
                            *request.models.decoder, usesStaticSelfMask(request.models.decoderVariant));
    timing.decoderSeconds += secondsSince(started);
    return decoded;
}

CoherePipeline::Encoded CoherePipeline::runEncoder(const CohereMelSpectrogram::FixedLength &paddedMel,
                                                   const ml::Model &encoder) const {
    const int rows = CohereAsrConfig::numMelBins;
    ml::MLMultiArray features({1, rows, kFixedMelFrames}, ml::MLMultiArrayDataType::float32);
    auto *into = features.data<float>();
    for (int r = 0; r < rows; ++r)
        std::copy_n(paddedMel.mel[static_cast<std::size_t>(r)].data(), kFixedMelFrames,
                    into + static_cast<std::ptrdiff_t>(r) * kFixedMelFrames);
    ml::MLMultiArray length({1}, ml::MLMultiArrayDataType::int32);
    length.data<std::int32_t>()[0] = paddedMel.featureLength;

    const ml::MLDictionaryFeatureProvider input(
        std::map<std::string, ml::MLMultiArray>{{"input_features", features}, {"feature_length", length}});
    const auto output = encoder.prediction(input);
    auto hidden = output->multiArray("hidden_states");
    if (!hidden)
        throw CohereAsrError::encodingFailed("Encoder output missing 'hidden_states'");
    if (hidden->rank() < 2 || hidden->shape()[1] < 1)
        throw CohereAsrError::encodingFailed("Encoder output 'hidden_states' of shape " + hidden->description() +
                                             " has no sequence of frames");
    const auto sequence = static_cast<int>(std::min<std::int64_t>(hidden->shape()[1], 1 << 30));
    const int valid = encoderValidFrames(paddedMel.featureLength, sequence, kFixedMelFrames, kEncoderFramesFull);
    return {*hidden, valid};
}

int CoherePipeline::encoderValidFrames(int featureLength, int encoderSeqLen, int melFrames, int encoderFrames) {
    const double frames = std::ceil(static_cast<double>(featureLength) * encoderFrames / melFrames);
    return static_cast<int>(std::max(1.0, std::min(frames, static_cast<double>(encoderSeqLen))));
}

std::vector<int> CoherePipeline::mergeTokenStreams(const std::vector<int> &prefix, const std::vector<int> &suffix,
                                                   int windowTokens, int minMatch) {
    return sonvale::mergeTokenStreams(prefix, suffix, windowTokens, minMatch);
}

std::optional<std::uint8_t> CoherePipeline::parseByteFallback(std::string_view piece) {
    if (piece.size() != 6 || !piece.starts_with("<0x") || piece.back() != '>')
        return std::nullopt;
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    const int high = hex(piece[3]);
    const int low = hex(piece[4]);
    if (high < 0 || low < 0)
        return std::nullopt;
    return static_cast<std::uint8_t>(high * 16 + low);
}

std::string CoherePipeline::convertTokensToText(const std::vector<int> &tokens, const Vocabulary &vocabulary) {
    std::string text;
    std::string pendingBytes;
    for (const int token : tokens) {
        if (token <= CohereAsrConfig::SpecialTokens::startToken)
            continue;
        const auto entry = vocabulary.find(token);
        if (entry == vocabulary.end() || entry->second.empty() || entry->second.starts_with("<|"))
            continue;
        if (const auto byte = parseByteFallback(entry->second)) {
            pendingBytes.push_back(static_cast<char>(*byte));
            continue;
        }
        appendUtf8(text, pendingBytes);
        text += entry->second;
    }
    appendUtf8(text, pendingBytes);
    StringUtils::replaceAll(text, kWordBoundaryPiece, " ");
    const auto first = std::find_if_not(text.begin(), text.end(), isCohereBlankOrTab);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), isCohereBlankOrTab).base();
    return first < last ? std::string(first, last) : std::string();
}

} // namespace sonvale
