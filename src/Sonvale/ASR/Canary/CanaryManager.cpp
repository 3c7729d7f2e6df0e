#include "Sonvale/ASR/Canary/CanaryManager.hpp"

#include "Sonvale/ASR/Canary/CanaryConfig.hpp"
#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "Sonvale/ASR/Shared/DenseSpeech.hpp"
#include "Sonvale/ASR/Shared/HeardStretch.hpp"
#include "Sonvale/ASR/Shared/ModelOutputReader.hpp"
#include "Sonvale/ASR/Shared/OverlapSeam.hpp"
#include "Sonvale/ASR/Shared/RepetitionStart.hpp"
#include "Sonvale/ASR/Shared/SpecialTags.hpp"
#include "Sonvale/ASR/Shared/TokenStreamMerge.hpp"
#include "Sonvale/Shared/ASRConstants.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/AudioConverter.hpp"
#include "platform/core/NumberFormat.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/Model.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <limits>

namespace sonvale {
namespace ml = platform::ml;

namespace {

constexpr int kWindowSamples = CanaryConfig::maxSamples;
constexpr int kHopSamples = CanaryConfig::maxSamples - CanaryConfig::chunkOverlapSamples;
constexpr int kMergeWindowTokens = 32;
constexpr int kMergeMinMatch = 4;
constexpr std::int64_t kHidden = CanaryConfig::encoderHidden;
constexpr std::int64_t kFrames = CanaryConfig::encoderFrames;
// A stretch that fills the decoder's input in less time than this rate allows says more than any speech:
// it is not split further (29.5 tokens a second: 4 s for the 118 tokens of the default decoder).
constexpr double kMostTokensPerSecond = 29.5;
// Stretches are cut on the encoder's frames, so that each half hears its frames as the whole did.
constexpr std::size_t kFrameSamples = 1280;
// A half of a stretch that filled the decoder, giving fewer than this share of the tokens its length
// would carry at the whole stretch's rate, lost what it heard.
constexpr std::size_t kLeastShareDivisor = 4;

const AppLogger &canaryManagerLogger() {
    static const AppLogger logger("CanaryManager");
    return logger;
}

std::string secondsText(std::size_t samples) {
    return platform::formatFixed(static_cast<double>(samples) / CanaryConfig::sampleRate, 2);
}

ml::MLMultiArray floatArray(std::vector<std::int64_t> shape) {
    return ml::MLMultiArray(std::move(shape), ml::MLMultiArrayDataType::float32);
}

ml::MLMultiArray zeroedInt32Array(std::vector<std::int64_t> shape) {
    return ml::MLMultiArray(std::move(shape), ml::MLMultiArrayDataType::int32);
}

ml::MLMultiArray clampedInt32Scalar(std::int64_t value) {
    ml::MLMultiArray array = zeroedInt32Array({1});
    array.data<std::int32_t>()[0] = static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    return array;
}

// Element 0 as an integer (NaN counts as 0, huge values are held at the 32-bit range).
std::int64_t firstAsInteger(const ml::MLMultiArray &array) {
    float value = 0.0F;
    ModelOutputReader::read(array, 0, 1, 1, &value);
    if (!std::isfinite(value))
        return std::isnan(value)
                   ? 0
                   : (value > 0 ? std::numeric_limits<std::int32_t>::max() : std::numeric_limits<std::int32_t>::min());
    return static_cast<std::int64_t>(
        std::clamp<double>(value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// A length output: an array with an element 0 to read.
std::optional<ml::MLMultiArray> lengthOutput(const ml::MLFeatureProvider &outputs, const std::string &name) {
    auto array = outputs.multiArray(name);
    if (array && array->count() == 0)
        return std::nullopt;
    return array;
}

// Elements of one step along `axis` and everything after it, in logical order.
std::int64_t strideOfAxis(const ml::MLMultiArray &array, std::size_t axis) {
    std::int64_t stride = 1;
    for (std::size_t d = axis + 1; d < array.shape().size(); ++d)
        stride *= array.shape()[d];
    return stride;
}

// Refuses an output with fewer than three axes or smaller than [1, rows, columns] on its first three.
void requireAtLeast(const ml::MLMultiArray &array, const std::string &what, std::int64_t rows, std::int64_t columns) {
    const auto &shape = array.shape();
    if (shape.size() < 3 || shape[0] < 1 || shape[1] < rows || shape[2] < columns)
        throw ASRError::processingFailed("Canary " + what + " has shape " + ModelOutputReader::shapeText(array) +
                                         ", expected at least [1, " + std::to_string(rows) + ", " +
                                         std::to_string(columns) + "]");
}

// How many tokens at each end the merge compares: the fixed reach holds the overlap of speech at usual
// rates, and after dense speech (a stretch that filled the decoder's input) it grows with the overlap.
int mergeReach(bool dense, std::size_t overlapSamples,
               std::initializer_list<std::pair<std::size_t, std::size_t>> stretches) {
    return dense ? denseMergeReach(kMergeWindowTokens, overlapSamples, stretches) : kMergeWindowTokens;
}

// What a stretch of the recording said, for joining it with the stretch it overlaps.
HeardStretch canaryHeardStretch(const std::vector<int> &tokens, std::size_t start, std::size_t count, bool cutShort,
                                bool endCutShort) {
    return {tokens, start, start + count, !cutShort, !endCutShort};
}

bool isBlankOrTab(char c) {
    return c == ' ' || c == '\t';
}

std::string trimBlanks(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && isBlankOrTab(text[begin]))
        ++begin;
    while (end > begin && isBlankOrTab(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}

} // namespace

struct CanaryManager::Context {
    ml::MLMultiArray embeddings; // [1, 188, 1024]
    ml::MLMultiArray mask;       // [1, 188]
    std::int64_t validFrames = 0;

    // The same frames with only those from `first` on open to the decoder: the end of the stretch alone.
    Context from(std::int64_t first) const { return opened(first, validFrames); }
    // The same frames with only those before `end` open: what came before the end alone.
    Context before(std::size_t end) const { return opened(0, std::min(static_cast<std::int64_t>(end), validFrames)); }

    Context opened(std::int64_t first, std::int64_t end) const {
        Context slice{embeddings, floatArray({1, kFrames}), validFrames};
        if (first < end)
            std::fill_n(slice.mask.data<float>() + first, end - first, 1.0F);
        return slice;
    }
};

CanaryManager::CanaryManager(CanaryModels models, std::vector<std::int32_t> prompt)
    : models_(std::move(models)), prompt_(std::move(prompt)) {
    if (prompt_.empty())
        throw ASRError::processingFailed("Canary prompt must hold at least one token id");
    if (!models_.preprocessor || !models_.encoder || !models_.decoder || !models_.projection || !models_.tokenizer)
        throw ASRError::notInitialized();
    decoderInputLength_ = decoderInputLength();
    const std::size_t room = decoderInputLength_ > static_cast<std::int64_t>(prompt_.size())
                                 ? static_cast<std::size_t>(decoderInputLength_) - prompt_.size()
                                 : 0;
    shortestSplitSamples_ = static_cast<std::size_t>(
        std::ceil(static_cast<double>(room) * CanaryConfig::sampleRate / kMostTokensPerSecond));
}

std::unique_ptr<CanaryManager> CanaryManager::load(CanaryPrecision precision,
                                                   const DownloadProgressHandler &progressHandler) {
    CanaryModels models = CanaryModels::load(CanaryModels::download(precision, false, progressHandler), precision);
    return std::make_unique<CanaryManager>(std::move(models),
                                           std::vector<std::int32_t>(CanaryConfig::promptEnTranscribePnc.begin(),
                                                                     CanaryConfig::promptEnTranscribePnc.end()));
}

std::string CanaryManager::transcribe(const std::filesystem::path &audioURL) const {
    return transcribe(AudioConverter().resampleAudioFile(audioURL));
}

std::string CanaryManager::transcribe(const std::vector<float> &audio) const {
    std::lock_guard lock(mutex_);
    const std::size_t n = audio.size();
    std::vector<Stretch> cutShort;
    if (n <= static_cast<std::size_t>(kWindowSamples)) {
        const std::vector<int> tokens = transcribeWhole(audio.data(), {0, n}, cutShort).tokens;
        warnOfCutStretches(std::move(cutShort));
        return detokenize(tokens);
    }
    std::vector<int> tokens;
    WindowTokens previous;
    std::size_t previousStart = 0;
    for (std::size_t start = 0;; start += kHopSamples) {
        const std::size_t count = std::min<std::size_t>(kWindowSamples, n - start);
        WindowTokens window = transcribeWhole(audio.data(), {start, count}, cutShort);
        const int reach = mergeReach(previous.filledInput || window.filledInput, CanaryConfig::chunkOverlapSamples,
                                     {{previous.tokens.size(), kWindowSamples}, {window.tokens.size(), count}});
        tokens =
            joinWindows(std::move(tokens), previous, {previousStart, kWindowSamples}, window, {start, count}, reach);
        previous = std::move(window);
        previousStart = start;
        if (start + kWindowSamples >= n)
            break;
    }
    warnOfCutStretches(std::move(cutShort));
    return detokenize(tokens);
}

std::vector<int> CanaryManager::mergeTokenStreams(const std::vector<int> &prefix, const std::vector<int> &suffix,
                                                  int windowTokens, int minMatch) {
    return sonvale::mergeTokenStreams(prefix, suffix, windowTokens, minMatch);
}

CanaryManager::WindowTokens CanaryManager::transcribeWhole(const float *audio, Stretch stretch,
                                                           std::vector<Stretch> &cutShort) const {
    WindowTokens whole = transcribeWindow(audio + stretch.start, stretch.count);
    if (!whole.filledInput)
        return whole;
    // The decoder's input filled up before the end token: the stretch may say more than there was room
    // for. Its two halves, overlapping by a fifth as windows do and cut on the encoder's frames, are
    // decoded on their own and joined; when a half comes back with far fewer tokens than its share of
    // what the whole said, they are cut again overlapping by one frame more and decoded again.
    if (stretch.count < shortestSplitSamples_ || halfStart(stretch.count, 0) == 0)
        return keepBeforeRepetition(std::move(whole), stretch, cutShort);
    // What the whole said before it began to repeat itself, spread over its length, gives each half's share.
    const auto repetition = findRepetitionStart(whole.tokens);
    const std::size_t said = repetition ? repetition->firstInstance : whole.tokens.size();
    const std::size_t marked = cutShort.size();
    for (std::size_t widen = 0;; ++widen) {
        const std::size_t length = stretch.count - halfStart(stretch.count, widen);
        const Stretch halves[2]{{stretch.start, length}, {stretch.start + stretch.count - length, length}};
        const WindowTokens decoded[2]{transcribeWhole(audio, halves[0], cutShort),
                                      transcribeWhole(audio, halves[1], cutShort)};
        const std::size_t least = said * length / stretch.count / kLeastShareDivisor;
        const auto lost = [&](const WindowTokens &half) { return !half.cutShort && half.tokens.size() < least; };
        if (!lost(decoded[0]) && !lost(decoded[1])) {
            const int reach = mergeReach(true, 2 * length - stretch.count,
                                         {{decoded[0].tokens.size(), length}, {decoded[1].tokens.size(), length}});
            const bool cut = decoded[0].cutShort || decoded[1].cutShort;
            return {joinWindows(decoded[0].tokens, decoded[0], halves[0], decoded[1], halves[1], reach),
                    true,
                    cut,
                    decoded[1].endCutShort,
                    whole.context,
                    false};
        }
        cutShort.resize(marked);
        // Still short when cut again: the whole said far more than its halves hear, as a decoder does that
        // goes on inventing words over noise or music once it has been talking. The stretch is then one
        // whose decoder never ends: it keeps what the whole said, and the rest of the recording comes back.
        if (widen == 1 || halfStart(stretch.count, widen + 1) == 0)
            return keepBeforeRepetition(std::move(whole), stretch, cutShort);
    }
}

std::size_t CanaryManager::halfStart(std::size_t count, std::size_t widen) {
    const std::size_t half = (count + count / 5 + 1) / 2;
    const std::size_t frames = (count - half) / kFrameSamples;
    return frames > widen ? (frames - widen) * kFrameSamples : 0;
}

std::vector<int> CanaryManager::joinWindows(std::vector<int> joined, const WindowTokens &previous,
                                            Stretch previousStretch, const WindowTokens &next, Stretch nextStretch,
                                            int reach) const {
    std::size_t skipped = 0;
    if (!joined.empty() && !next.tokens.empty()) {
        const std::size_t from = nextStretch.start - previousStretch.start;
        const OverlapHeard overlap = overlapHeard(previous, from);
        // What a stretch cut short said of the overlap (or of what the overlap's pass said before it looped or
        // filled) shows against a pass over what came before it, where its tokens are its own pass's (not halves').
        const OverlapHeard begun = overlapBeginning(overlap);
        std::optional<std::size_t> previousSaid;
        if (previous.endCutShort && previous.onePass && previous.context && !begun.tokens.empty()) {
            const WindowTokens before = greedyDecode(previous.context->before(from / kFrameSamples));
            previousSaid = cutStretchSaidOfOverlap(previous.tokens, before.tokens, before.filledInput, begun);
            // Over an overlap heard whole, a stretch whose decoder went on with words of its own after some of
            // the overlap's (invented over noise) said those.
            if (!previousSaid && !before.filledInput && overlap.whole)
                previousSaid = overlapSaidBeforeOtherWords(previous.tokens, before.tokens, overlap);
        }
        skipped = overlapSeam(
            joined,
            canaryHeardStretch(previous.tokens, previousStretch.start, previousStretch.count, previous.cutShort,
                               previous.endCutShort),
            canaryHeardStretch(next.tokens, nextStretch.start, nextStretch.count, next.cutShort, next.endCutShort),
            overlap, previousSaid, reach, kMergeMinMatch);
    }
    joined.insert(joined.end(), next.tokens.begin() + static_cast<std::ptrdiff_t>(skipped), next.tokens.end());
    return joined;
}

OverlapHeard CanaryManager::overlapHeard(const WindowTokens &previous, std::size_t from) const {
    if (!previous.context)
        return {{}, false};
    WindowTokens heard = greedyDecode(previous.context->from(static_cast<std::int64_t>(from / kFrameSamples)));
    return {std::move(heard.tokens), !heard.filledInput};
}

CanaryManager::WindowTokens CanaryManager::keepBeforeRepetition(WindowTokens whole, Stretch stretch,
                                                                std::vector<Stretch> &cutShort) {
    if (const auto said = findRepetitionStart(whole.tokens))
        whole.tokens.resize(said->keptEnd());
    whole.cutShort = true;
    whole.endCutShort = true;
    cutShort.push_back(stretch);
    return whole;
}

void CanaryManager::warnOfCutStretches(std::vector<Stretch> stretches) {
    std::sort(stretches.begin(), stretches.end(), [](const Stretch &a, const Stretch &b) { return a.start < b.start; });
    for (std::size_t k = 0; k < stretches.size();) {
        const std::size_t start = stretches[k].start;
        std::size_t end = start + stretches[k].count;
        for (++k; k < stretches.size() && stretches[k].start <= end; ++k)
            end = std::max(end, stretches[k].start + stretches[k].count);
        canaryManagerLogger().warning("Canary could not decode " + secondsText(start) + "–" + secondsText(end) +
                                      " s of the recording whole: its decoder ran on to its limit there, and "
                                      "shorter stretches did not fit or heard far less; the text keeps what "
                                      "it said there, up to where it began to repeat itself");
    }
}

CanaryManager::WindowTokens CanaryManager::transcribeWindow(const float *samples, std::size_t count) const {
    // Preprocessor: the window zero-padded to 15 s, with its true length.
    ml::MLMultiArray signal = floatArray({1, kWindowSamples});
    if (count > 0)
        std::memcpy(signal.data<float>(), samples, count * sizeof(float));
    const auto features =
        models_.preprocessor->prediction(ml::MLDictionaryFeatureProvider(std::map<std::string, ml::MLMultiArray>{
            {"audio_signal", signal}, {"audio_length", clampedInt32Scalar(static_cast<std::int64_t>(count))}}));
    const auto processed = features->multiArray("processed");
    const auto processedLength = lengthOutput(*features, "processed_length");
    if (!processed || !processedLength)
        throw ASRError::processingFailed("Canary preprocessor produced no `processed`");

    const auto encoded =
        models_.encoder->prediction(ml::MLDictionaryFeatureProvider(std::map<std::string, ml::MLMultiArray>{
            {"features", *processed}, {"features_length", clampedInt32Scalar(firstAsInteger(*processedLength))}}));
    const auto encoder = encoded->multiArray("encoder");
    if (!encoder)
        throw ASRError::processingFailed("Canary encoder produced no `encoder`");
    const auto encoderLength = lengthOutput(*encoded, "encoder_length");
    auto context = std::make_shared<const Context>(
        makeDecoderContext(*encoder, encoderLength ? firstAsInteger(*encoderLength) : kFrames));
    WindowTokens window = greedyDecode(*context);
    window.context = std::move(context);
    return window;
}

CanaryManager::Context CanaryManager::makeDecoderContext(const ml::MLMultiArray &encoder,
                                                         std::int64_t encoderLength) const {
    requireAtLeast(encoder, "encoder output `encoder`", kHidden, kFrames);
    // The encoder's hidden-by-frame layout turned frame-by-hidden.
    Context context{floatArray({1, kFrames, kHidden}), floatArray({1, kFrames}), 0};
    float *embeddings = context.embeddings.data<float>();
    const std::int64_t hiddenStep = strideOfAxis(encoder, 1);
    const std::int64_t frameStep = strideOfAxis(encoder, 2);
    std::vector<float> row(static_cast<std::size_t>(kFrames));
    for (std::int64_t h = 0; h < kHidden; ++h) {
        ModelOutputReader::read(encoder, h * hiddenStep, kFrames, frameStep, row.data());
        for (std::int64_t f = 0; f < kFrames; ++f)
            embeddings[f * kHidden + h] = row[static_cast<std::size_t>(f)];
    }
    context.validFrames = std::clamp<std::int64_t>(encoderLength, 1, kFrames);
    std::fill_n(context.mask.data<float>(), context.validFrames, 1.0F);
    return context;
}

int CanaryManager::decoderInputLength() const {
    const auto &inputs = models_.decoder->modelDescription().inputDescriptionsByName;
    const auto declared = inputs.find("input_ids");
    if (declared == inputs.end() || !declared->second.multiArrayConstraint ||
        declared->second.multiArrayConstraint->shape.empty())
        return CanaryConfig::maxDecoderSteps;
    const std::int64_t length = declared->second.multiArrayConstraint->shape.back();
    if (length < 1) // a flexible length: the model takes what we give
        return CanaryConfig::maxDecoderSteps;
    // Every decoder step allocates and runs inputs of this length; a model description is outside input.
    if (length > CanaryConfig::maxDecoderInputLength)
        throw ASRError::processingFailed("Canary decoder input `input_ids` declares " + std::to_string(length) +
                                         " tokens; at most " + std::to_string(CanaryConfig::maxDecoderInputLength) +
                                         " are supported");
    return static_cast<int>(length);
}

CanaryManager::WindowTokens CanaryManager::greedyDecode(const Context &context) const {
    const std::int64_t length = decoderInputLength_;
    ml::MLMultiArray inputIds = zeroedInt32Array({1, length});
    ml::MLMultiArray decoderMask = floatArray({1, length});
    std::int64_t pos = std::min<std::int64_t>(length, static_cast<std::int64_t>(prompt_.size()));
    std::copy_n(prompt_.begin(), pos, inputIds.data<std::int32_t>());
    std::fill_n(decoderMask.data<float>(), pos, 1.0F);
    WindowTokens window;
    std::vector<int> &tokens = window.tokens;
    if (static_cast<std::int64_t>(prompt_.size()) >= length)
        return window;

    ml::MLMultiArray hidden = floatArray({1, kHidden});
    while (pos < length) {
        const auto decoded = models_.decoder->prediction(ml::MLDictionaryFeatureProvider(
            std::map<std::string, ml::MLMultiArray>{{"input_ids", inputIds},
                                                    {"decoder_mask", decoderMask},
                                                    {"encoder_embeddings", context.embeddings},
                                                    {"encoder_mask", context.mask}}));
        const auto states = decoded->multiArray("decoder");
        if (!states)
            throw ASRError::processingFailed("Canary decoder produced no `decoder`");
        requireAtLeast(*states, "decoder output `decoder`", length, kHidden);
        ModelOutputReader::read(*states, (pos - 1) * strideOfAxis(*states, 1), kHidden, strideOfAxis(*states, 2),
                                hidden.data<float>());

        const auto projected = models_.projection->prediction(
            ml::MLDictionaryFeatureProvider(std::map<std::string, ml::MLMultiArray>{{"hidden", hidden}}));
        const auto logits = projected->multiArray("logits");
        if (!logits)
            throw ASRError::processingFailed("Canary projection produced no `logits`");
        const int token = argmax(*logits);
        if (token == CanaryConfig::eosId)
            return window;
        tokens.push_back(token);
        inputIds.data<std::int32_t>()[pos] = token;
        decoderMask.data<float>()[pos] = 1.0F;
        ++pos;
    }
    window.filledInput = true;
    return window;
}

int CanaryManager::argmax(const ml::MLMultiArray &logits) {
    const std::vector<float> values = ModelOutputReader::readAll(logits);
    float best = std::numeric_limits<float>::lowest();
    int bestIndex = 0;
    for (std::size_t i = 0; i < values.size(); ++i)
        if (values[i] > best) {
            best = values[i];
            bestIndex = static_cast<int>(i);
        }
    return bestIndex;
}

std::string CanaryManager::detokenize(const std::vector<int> &tokens) const {
    std::string joined;
    for (const int token : tokens)
        if (const auto piece = models_.tokenizer->piece(token))
            joined += *piece;
    std::string spaced;
    spaced.reserve(joined.size());
    for (std::size_t at = 0; at < joined.size();) {
        if (joined.compare(at, ASRConstants::sentencePieceWordBoundary.size(),
                           ASRConstants::sentencePieceWordBoundary) == 0) {
            spaced += ' ';
            at += ASRConstants::sentencePieceWordBoundary.size();
        } else {
            spaced += joined[at++];
        }
    }
    return trimBlanks(removeSpecialTags(trimBlanks(spaced)));
}

} // namespace sonvale
