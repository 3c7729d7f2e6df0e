/*
 * Manages the model set a batch recognizer works with, and converts data on both sides of the
 * models: samples into preprocessor inputs, token ids into text. adopt() fills the model pointers,
 * the vocabulary and the punctuation ids together, and the queries read them under mutex_. That
 * mutex is not recursive, so helpers such as adopt() and isAvailableLocked() leave locking to
 * their callers. The array cache lies outside the recognizer and is shared, so clearing it here
 * also empties it for other recognizers.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"

#include "Sonvale/Shared/ASRConstants.hpp"
#include "Sonvale/Shared/AudioConverter.hpp"
#include "Sonvale/Shared/MLArrayCache.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"

#include <algorithm>
#include <string_view>

namespace sonvale {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

void warmSharedArrayCache() {
    // The first shape is the "audio_signal" array of a full window, as preparePreprocessorInput()
    // requests it for 240,000 samples.
    sharedMLArrayCache().prewarm({{{1, AsrManager::maxModelSamples}, MLMultiArrayDataType::float32},
                                  {{1}, MLMultiArrayDataType::int32},
                                  {{2, 1, 640}, MLMultiArrayDataType::float32}});
}

AsrManager::TokenIdSet punctuationIdsOf(const AsrManager::Vocabulary &vocabulary) {
    const std::set<int> ids = ASRConstants::punctuationTokenIds(vocabulary);
    return {ids.begin(), ids.end()};
}

} // namespace

// Tests each bit in declaration order. For example, rawValue 5 is 1 + 4 and gives
// "encoderFull+trimmedTail"; 0 gives "actual", and so does a value with none of the three bits
// set.
std::string AsrManager::InferenceLengthPolicy::description() const {
    std::string text;
    for (const auto &[member, name] :
         {std::pair{encoderFull, "encoderFull"}, std::pair{preprocessorFull, "preprocessorFull"},
          std::pair{trimmedTail, "trimmedTail"}}) {
        if (!contains(member))
            continue;
        if (!text.empty())
            text += "+";
        text += name;
    }
    return text.empty() ? "actual" : text;
}

AsrManager::AsrManager(ASRConfig config, const std::optional<AsrModels> &models)
    : logger_("ASR"), config_(std::move(config)), audioConverter_(std::make_unique<AudioConverter>()) {
    // No lock is needed, as no other thread can reach the object yet. Without models the
    // recognizer still builds, but isAvailable() stays false until loadModels().
    if (models)
        adopt(*models);
    // The cache warming and the first progress session run before the constructor returns: both are
    // cheap, and nothing outlives the recognizer that way.
    warmSharedArrayCache();
    progressEmitter_->ensureSession();
}

AsrManager::~AsrManager() = default;

// The caller holds mutex_, except in the constructor. Replacing everything under one lock keeps
// readers from seeing the models of one set with the vocabulary of another.
void AsrManager::adopt(const AsrModels &models) {
    asrModels_ = models;
    preprocessorModel_ = models.preprocessor();
    // Null for a fused set, which also drops the encoder of a split set adopted earlier.
    // isAvailableLocked() relies on the same test.
    encoderModel_ = models.usesSplitFrontend() ? models.encoder() : nullptr;
    decoderModel_ = models.decoder();
    jointModel_ = models.joint();
    vocabulary_ = models.vocabulary();
    // Derived from vocabulary_, so it must follow the assignment above.
    punctuationTokenIds_ = punctuationIdsOf(vocabulary_);
}

void AsrManager::loadModels(const AsrModels &models) {
    std::lock_guard lock(mutex_);
    logger_.info("Loading AsrManager with provided models");
    adopt(models);
    logger_.info("AsrManager loaded successfully with provided models");
}

void AsrManager::reset() {
    sharedMLArrayCache().clear();
}

void AsrManager::cleanup() {
    {
        std::lock_guard lock(mutex_);
        // The set and the separate pointers both refer to the models, so all five are reset.
        // Afterwards modelVersion() and makeWorkerClone() return nothing, decoderLayerCount()
        // falls back to 2, and melChunkContext() to true unless overridden.
        asrModels_.reset();
        preprocessorModel_.reset();
        encoderModel_.reset();
        decoderModel_.reset();
        jointModel_.reset();
    }
    sharedMLArrayCache().clear();
    logger_.info("AsrManager resources cleaned up");
}

std::unique_ptr<AsrManager> AsrManager::makeWorkerClone() const {
    std::optional<AsrModels> models;
    {
        std::lock_guard lock(mutex_);
        // Only the copy needs the lock. The clone is built after its release, since the
        // constructor also warms the cache and starts a progress session. The clone has its own
        // mutex, so workers do not wait for this recognizer.
        models = asrModels_;
    }
    if (!models)
        return nullptr;
    return std::make_unique<AsrManager>(config_, models);
}

// Call with mutex_ held. A fused set needs three models; a split set also needs its encoder.
bool AsrManager::isAvailableLocked() const {
    if (!decoderModel_ || !jointModel_ || !preprocessorModel_)
        return false;
    if (asrModels_ && asrModels_->usesSplitFrontend())
        return encoderModel_ != nullptr;
    return true;
}

bool AsrManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return isAvailableLocked();
}

int AsrManager::decoderLayerCount() const {
    std::lock_guard lock(mutex_);
    return asrModels_ && asrModels_->version() == AsrModelVersion::tdtCtc110m ? 1 : 2;
}

bool AsrManager::melChunkContext() const {
    // Tests whether an override is present, not its value, so an override of false also wins over
    // the model family.
    if (const auto override = config_.melChunkContextOverride())
        return *override;
    std::lock_guard lock(mutex_);
    return !(asrModels_ && isV3Family(asrModels_->version()));
}

std::optional<AsrModelVersion> AsrManager::modelVersion() const {
    std::lock_guard lock(mutex_);
    if (!asrModels_)
        return std::nullopt;
    return asrModels_->version();
}

AsrManager::Vocabulary AsrManager::vocabulary() const {
    std::lock_guard lock(mutex_);
    // Returned by value, so the caller can use it after the lock is gone and a later loadModels()
    // does not change it.
    return vocabulary_;
}

AsrManager::TokenIdSet AsrManager::punctuationTokenIds() const {
    std::lock_guard lock(mutex_);
    return punctuationTokenIds_;
}

ProgressEmitter::Stream AsrManager::transcriptionProgressStream() {
    return progressEmitter_->ensureSession();
}

const platform::ml::MLPredictionOptions &AsrManager::predictionOptions() {
    // Built on first use and then reused. No lock is taken here, so calls must not overlap.
    if (!predictionOptions_) {
        predictionOptions_.emplace();
        predictionOptions_->outputBackings.clear();
    }
    return *predictionOptions_;
}

std::string AsrManager::spacingWordMarks(std::string_view text) {
    const std::string_view mark = ASRConstants::sentencePieceWordBoundary;
    std::string spaced;
    spaced.reserve(text.size());
    while (!text.empty()) {
        // The mark takes several bytes in UTF-8 but becomes a single space; other bytes are copied
        // one by one, which leaves other multi-byte characters whole.
        if (text.starts_with(mark)) {
            spaced += ' ';
            text.remove_prefix(mark.size());
        } else {
            spaced += text.front();
            text.remove_prefix(1);
        }
    }
    return spaced;
}

std::string AsrManager::convertTokensToText(const std::vector<int> &tokenIds) const {
    if (tokenIds.empty())
        return "";
    std::string joined;
    {
        std::lock_guard lock(mutex_);
        // Ids missing from the vocabulary are skipped silently, so the text can hold fewer pieces
        // than there are ids.
        for (int id : tokenIds)
            if (const auto piece = vocabulary_.find(id); piece != vocabulary_.end())
                joined += piece->second;
    }
    std::string text = spacingWordMarks(joined);
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    const auto first = std::find_if_not(text.begin(), text.end(), isBlank);
    // base() turns the reverse position into one past the last non-blank character. For text of
    // blanks only, first is the end and last the beginning, so the test below yields an empty
    // string.
    const auto last = std::find_if_not(text.rbegin(), text.rend(), isBlank).base();
    return first < last ? std::string(first, last) : std::string();
}

std::unique_ptr<MLFeatureProvider> AsrManager::preparePreprocessorInput(const std::vector<float> &samples,
                                                                        std::optional<std::int64_t> actualLength) {
    const auto count = static_cast<std::int64_t>(samples.size());
    MLMultiArray signal = sharedMLArrayCache().getArray({1, count}, MLMultiArrayDataType::float32);
    // A contiguous array can be filled with one copy; otherwise setValue() places each element by
    // its index.
    if (signal.isContiguous()) {
        std::copy(samples.begin(), samples.end(), signal.data<float>());
    } else {
        for (std::int64_t i = 0; i < count; ++i)
            signal.setValue(i, samples[static_cast<std::size_t>(i)]);
    }
    // Tells the model how much of the signal is real. With 240,000 padded samples and an
    // actualLength of 32,000, the signal has shape [1, 240000] and the length says 32,000. Unlike
    // the signal, this array does not come from the cache.
    MLMultiArray length = createScalarArray(actualLength.value_or(count), {1}, MLMultiArrayDataType::int32);
    return std::make_unique<MLDictionaryFeatureProvider>(
        std::map<std::string, MLMultiArray>{{"audio_signal", signal}, {"audio_length", length}});
}

MLMultiArray AsrManager::createScalarArray(std::int64_t value, const std::vector<std::int64_t> &shape,
                                           MLMultiArrayDataType dataType) {
    MLMultiArray array(shape, dataType);
    for (std::int64_t i = 0; i < array.count(); ++i)
        array.setValue(i, static_cast<double>(value));
    return array;
}

AsrManager::FrameAlignedAudio AsrManager::frameAlignedAudio(std::vector<float> samples, bool allowAlignment) {
    const auto count = static_cast<std::int64_t>(samples.size());
    // Rounds up to whole encoder frames: 2,000 samples give (2,000 + 1,279) / 1,280 = 2 frames, or
    // 2,560 samples, so 560 zeros are appended.
    const std::int64_t aligned = (count + samplesPerEncoderFrame - 1) / samplesPerEncoderFrame * samplesPerEncoderFrame;
    // The window limit is not a whole number of frames (240,000 / 1,280 = 187.5). So 239,500
    // samples would round up to 240,640 and are returned unpadded instead. Empty input and exact
    // multiples also pass through unchanged.
    if (allowAlignment && aligned > count && aligned <= maxModelSamples) {
        samples.resize(static_cast<std::size_t>(aligned), 0.0F);
        return {std::move(samples), aligned};
    }
    // Uses the count taken before the move. In both returns the length equals the number of
    // samples handed back, so here it may not be a multiple of 1,280.
    return {std::move(samples), count};
}

} // namespace sonvale
