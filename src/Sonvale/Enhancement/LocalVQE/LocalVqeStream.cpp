/*
 * Enhances audio block by block with a model whose state outputs feed the next call's state
 * inputs. Input collects in pending buffers; enhance runs the whole blocks among them, and flush
 * pads the rest with zeros, runs it and ends the clip. The first 256 output samples of a clip are
 * dropped, so results line up with the input. Operations on the clip take turns through
 * runExclusive, in arrival order, and work that throws clears the clip. lockMutex_ guards the
 * turn-taking fields, while the clip's data belongs to whoever holds the turn.
 */
#include "Sonvale/Enhancement/LocalVQE/LocalVqeStream.hpp"

#include "Sonvale/Enhancement/LocalVQE/LocalVqeError.hpp"
#include "platform/ml/Model.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <stop_token>

namespace sonvale {

using platform::CancellationError;
using platform::CancellationToken;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// The model's output lags its input by one 256-sample hop; the same count is the least padding a
// flush pushes through the model to bring the last real samples out.
constexpr std::size_t kOutputDelaySamples = 256;

// The result points into `features` and is valid only as long as that map. Null stands both for an
// absent name and for a feature without an array constraint.
const std::vector<std::int64_t> *arrayShape(const std::map<std::string, platform::ml::MLFeatureDescription> &features,
                                            const std::string &name) {
    const auto found = features.find(name);
    if (found == features.end() || !found->second.multiArrayConstraint)
        return nullptr;
    return &found->second.multiArrayConstraint->shape;
}

// Elements of a declared shape; -1 for a negative dimension or a product beyond the int range, which no
// block size matches.
std::int64_t elementCount(const std::vector<std::int64_t> &shape) {
    std::int64_t count = 1;
    for (const auto dimension : shape) {
        // Tested before multiplying, so `count` stays in range: for [65536, 65536] the second step
        // finds 65536 > 2147483647 / 65536 = 32767 and returns -1. The `dimension > 0` test also
        // keeps a zero out of the division.
        if (dimension < 0 || (dimension > 0 && count > std::numeric_limits<int>::max() / dimension))
            return -1;
        count *= dimension;
    }
    return count;
}

// "[1, 4096]"
std::string localVqeShapeText(const std::vector<std::int64_t> &shape) {
    std::string text = "[";
    for (std::size_t d = 0; d < shape.size(); ++d)
        text += (d == 0 ? "" : ", ") + std::to_string(shape[d]);
    return text + "]";
}

// The model's block against the block the stream was made for; each fault is named as it is.
void checkBlockContract(const std::vector<std::int64_t> &micShape, const std::vector<std::int64_t> &refShape,
                        int samplesPerCall) {
    const std::int64_t perCall = elementCount(micShape);
    // A block of no samples would make the block loops stand still and the flush padding divide by zero.
    if (perCall <= 0)
        throw LocalVqeError::modelLoadingFailed("model's 'mic' input of shape " + localVqeShapeText(micShape) +
                                                " gives no positive number of samples per call");
    if (perCall != samplesPerCall)
        throw LocalVqeError::modelLoadingFailed("model consumes " + std::to_string(perCall) +
                                                " samples per call, expected " + std::to_string(samplesPerCall));
    // Whole shapes are compared, not just counts, so [4096] against [1, 4096] is refused. runCall
    // relies on the match when it copies the same number of samples into both arrays.
    if (refShape != micShape)
        throw LocalVqeError::modelLoadingFailed("model's 'ref' input of shape " + localVqeShapeText(refShape) +
                                                " differs from its 'mic' input of shape " +
                                                localVqeShapeText(micShape));
}

// A zero-filled array of an output's declared type and shape, for the model to write the output into;
// none when the description leaves the type or the shape open.
std::optional<MLMultiArray> backingFor(const platform::ml::MLModelDescription &description, const std::string &name) {
    const auto found = description.outputDescriptionsByName.find(name);
    if (found == description.outputDescriptionsByName.end() || !found->second.multiArrayConstraint)
        return std::nullopt;
    const auto &constraint = *found->second.multiArrayConstraint;
    constexpr MLMultiArrayDataType kTypes[] = {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32,
                                               MLMultiArrayDataType::float64, MLMultiArrayDataType::int8,
                                               MLMultiArrayDataType::int32};
    if (std::find(std::begin(kTypes), std::end(kTypes), constraint.dataType) == std::end(kTypes) ||
        std::any_of(constraint.shape.begin(), constraint.shape.end(), [](std::int64_t d) { return d <= 0; }) ||
        elementCount(constraint.shape) < 0)
        return std::nullopt;
    return MLMultiArray(constraint.shape, constraint.dataType);
}

// The first `count` values of the model's output as floats; values the array lacks stay zero.
void copyFloats(const MLMultiArray &array, std::size_t count, float *out) {
    const auto available = std::min(count, static_cast<std::size_t>(array.count()));
    std::fill(out, out + count, 0.0f);
    // Raw bytes can be copied only when the elements are float32 and lie without gaps; other
    // arrays are converted value by value below.
    if (array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous()) {
        std::memcpy(out, array.data<float>(), available * sizeof(float));
        return;
    }
    for (std::size_t i = 0; i < available; ++i)
        out[i] = static_cast<float>(array.value(static_cast<std::int64_t>(i)));
}

} // namespace

LocalVqeStream::LocalVqeStream(std::shared_ptr<const platform::ml::Model> model, int samplesPerCall)
    : model_(std::move(model)), samplesPerCall_(samplesPerCall), leadingSamplesToDrop_(kOutputDelaySamples) {
    // The pointer is used unchecked, so callers must pass a model; makeStream refuses a null one
    // first.
    const auto &description = model_->modelDescription();
    const auto *micShape = arrayShape(description.inputDescriptionsByName, "mic");
    const auto *refShape = arrayShape(description.inputDescriptionsByName, "ref");
    if (!micShape || !refShape)
        throw LocalVqeError::modelLoadingFailed("model lacks 'mic'/'ref' inputs");
    checkBlockContract(*micShape, *refShape, samplesPerCall);
    micInput_ = MLMultiArray(*micShape, MLMultiArrayDataType::float32);
    refInput_ = MLMultiArray(*refShape, MLMultiArrayDataType::float32);

    for (const auto &[inputName, input] : description.inputDescriptionsByName) {
        if (!inputName.starts_with("in_") || !input.multiArrayConstraint)
            continue;
        // Strips the three characters of "in_": an input in_x becomes state x, which needs an
        // output out_x to carry its value to the next call.
        const std::string name = inputName.substr(3);
        if (!description.outputDescriptionsByName.contains("out_" + name))
            throw LocalVqeError::modelLoadingFailed("state '" + name + "' has no matching output");
        stateNames_.push_back(name);
        stateShapes_[name] = input.multiArrayConstraint->shape;
    }
    if (stateNames_.empty())
        throw LocalVqeError::modelLoadingFailed("model exposes no in_*/out_* state tensors");
    // The input names, output names and backings filled below are read by the same index as
    // stateNames_, so the order must be settled first.
    std::sort(stateNames_.begin(), stateNames_.end());
    for (const auto &name : stateNames_) {
        stateInputNames_.push_back("in_" + name);
        stateOutputNames_.push_back("out_" + name);
        // Each state gets two separate arrays, so one can be written while the other is still
        // being read as input; bindStateBackings picks between them. The second backingFor call
        // has the same arguments, so it yields an array whenever the first did.
        if (auto first = backingFor(description, stateOutputNames_.back()))
            stateBackings_.emplace_back(
                std::array{std::move(*first), *backingFor(description, stateOutputNames_.back())});
        else
            stateBackings_.emplace_back(std::nullopt);
    }
    // One array is enough here, because runCall copies the samples out before the next prediction.
    if (auto enhanced = backingFor(description, "enhanced"))
        options_.outputBackings.emplace("enhanced", std::move(*enhanced));
    states_ = zeroStates();
    inputs_.set("mic", micInput_);
    inputs_.set("ref", refInput_);
    for (std::size_t k = 0; k < stateNames_.size(); ++k)
        inputs_.set(stateInputNames_[k], states_.at(stateNames_[k]));
}

LocalVqeStream::~LocalVqeStream() = default;

// Counts the running operation plus those queued. A hand-over takes the waiter off the queue but
// leaves operationInProgress_ set, so that operation is still counted once.
std::size_t LocalVqeStream::operationCount() const {
    std::lock_guard lock(lockMutex_);
    return (operationInProgress_ ? 1 : 0) + waiters_.size();
}

std::vector<float> LocalVqeStream::enhance(std::span<const float> mic, std::span<const float> reference,
                                           const CancellationToken &cancellation) {
    std::vector<float> output;
    enhance(mic, reference, output, cancellation);
    return output;
}

void LocalVqeStream::enhance(std::span<const float> mic, std::span<const float> reference, std::vector<float> &output,
                             const CancellationToken &cancellation) {
    // Thrown before the stream is taken, so a mismatch leaves the clip and `output` as they were.
    if (mic.size() != reference.size())
        throw LocalVqeError::lengthMismatch(mic.size(), reference.size());
    try {
        runExclusive(cancellation, [&] { enhanceExclusive(mic, reference, output, cancellation); });
    } catch (...) {
        // `output` may hold raw blocks from before the failure, with the delay not yet removed. A
        // call cancelled while still queued empties it too.
        output.clear();
        throw;
    }
}

std::vector<float> LocalVqeStream::flush(const CancellationToken &cancellation) {
    std::vector<float> output;
    runExclusive(cancellation, [&] { flushExclusive(output, cancellation); });
    return output;
}

void LocalVqeStream::reset(const CancellationToken &cancellation) {
    runExclusive(cancellation, [this] { clearClip(); });
}

void LocalVqeStream::acquireOperation(const CancellationToken &cancellation) {
    cancellation.throwIfCancelled();
    // Wakes the waiters when the token fires. Made before the lock is taken (a token already cancelled runs
    // the callback at once, and the callback takes the lock itself) and so destroyed after it is released
    // (destroying it waits for a callback running on another thread).
    std::stop_callback wakeOnCancel(cancellation.stopToken(), [this] {
        // Taking the lock keeps the notification from falling between a waiter's check of its
        // condition and its going to sleep, where it would be lost.
        std::lock_guard lock(lockMutex_);
        lockChanged_.notify_all();
    });
    std::unique_lock lock(lockMutex_);
    if (!operationInProgress_) {
        operationInProgress_ = true;
        return;
    }
    const std::uint64_t id = ++nextWaiterId_;
    waiters_.push_back(id);
    lockChanged_.wait(lock, [&] { return handedTo_ == id || cancellation.isCancelled(); });
    // The hand-over wins over a cancellation: releaseOperation has already taken this id off the
    // queue, and throwing here would leave the stream occupied with nobody to release it.
    if (handedTo_ == id)
        return; // a cancellation that came with the hand-over is noticed by the caller, holding the stream
    // Still queued, so the id must go, or a later release would hand the stream to a waiter that
    // has left.
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), id));
    throw CancellationError();
}

void LocalVqeStream::releaseOperation() {
    std::lock_guard lock(lockMutex_);
    if (waiters_.empty()) {
        operationInProgress_ = false;
        return;
    }
    // The stream passes straight to the oldest waiter, so no later arrival can take it in between.
    handedTo_ = waiters_.front();
    waiters_.pop_front();
    // operationInProgress_ stays true across the hand-over. Each waiter looks for its own id, so
    // waking just one could pick the wrong thread and leave the chosen one asleep.
    lockChanged_.notify_all();
}

template <typename Work> void LocalVqeStream::runExclusive(const CancellationToken &cancellation, Work &&work) {
    acquireOperation(cancellation);
    // The work has not started, so the clip is kept and only the turn is given back.
    if (cancellation.isCancelled()) {
        releaseOperation();
        throw CancellationError();
    }
    try {
        work();
    } catch (...) {
        // The failed work may have added input or replaced some states, so the clip starts over.
        // This comes before the release, so the next operation cannot meet a half-changed clip.
        clearClip();
        releaseOperation();
        throw;
    }
    releaseOperation();
}

void LocalVqeStream::clearClip() {
    // Empty states make runCall start from zeros at the next block. Names, shapes and backings
    // belong to the model and stay.
    states_.clear();
    pendingMic_.clear();
    pendingRef_.clear();
    samplesIn_ = 0;
    samplesOut_ = 0;
    leadingSamplesToDrop_ = kOutputDelaySamples;
}

void LocalVqeStream::enhanceExclusive(std::span<const float> mic, std::span<const float> reference,
                                      std::vector<float> &output, const CancellationToken &cancellation) {
    pendingMic_.insert(pendingMic_.end(), mic.begin(), mic.end());
    pendingRef_.insert(pendingRef_.end(), reference.begin(), reference.end());
    samplesIn_ += mic.size();
    // Only whole blocks run; the remainder waits for more input or a flush. With 4096-sample
    // blocks, 5000 pending samples give one block and leave 904.
    const std::size_t blocks = pendingMic_.size() / static_cast<std::size_t>(samplesPerCall_);
    runBlocks(blocks, output, cancellation);
    // One trim per call, not per block.
    const auto consumed = static_cast<std::ptrdiff_t>(output.size());
    pendingMic_.erase(pendingMic_.begin(), pendingMic_.begin() + consumed);
    pendingRef_.erase(pendingRef_.begin(), pendingRef_.begin() + consumed);
    // Comes last, because the trim above takes its length from `output` while that still holds
    // every sample the blocks produced.
    emit(output);
}

void LocalVqeStream::flushExclusive(std::vector<float> &output, const CancellationToken &cancellation) {
    output.clear();
    // True only when the clip has had no input: output trails input by the delay, so otherwise
    // some samples are still owed.
    if (samplesIn_ <= samplesOut_) {
        clearClip();
        return;
    }
    const std::size_t remaining = samplesIn_ - samplesOut_;
    const auto perCall = static_cast<std::size_t>(samplesPerCall_);
    // Room for the pending samples plus the delay, rounded up to whole blocks. With 4096-sample
    // blocks, 10000 samples in have given 7936 out and left 1808 pending; 1808 + 256 fits one
    // block, whose output is cut to the 2064 still owed. With 4000 pending, 4256 would need two
    // blocks.
    const std::size_t padded = (pendingMic_.size() + kOutputDelaySamples + perCall - 1) / perCall * perCall;
    pendingMic_.resize(padded, 0.0f);
    pendingRef_.resize(padded, 0.0f);
    runBlocks(padded / perCall, output, cancellation);
    emit(output);
    output.resize(std::min(output.size(), remaining));
    clearClip();
}

void LocalVqeStream::runBlocks(std::size_t blocks, std::vector<float> &output, const CancellationToken &cancellation) {
    const auto perCall = static_cast<std::size_t>(samplesPerCall_);
    output.resize(blocks * perCall);
    for (std::size_t block = 0; block < blocks; ++block) {
        const std::size_t offset = block * perCall;
        runCall(pendingMic_.data() + offset, pendingRef_.data() + offset, output.data() + offset, cancellation);
    }
}

void LocalVqeStream::emit(std::vector<float> &output) {
    // The delay may span a whole block: with 256-sample blocks the first one yields nothing and
    // each later one yields 256 samples.
    const std::size_t dropped = std::min(leadingSamplesToDrop_, output.size());
    output.erase(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(dropped));
    leadingSamplesToDrop_ -= dropped;
    samplesOut_ += output.size();
}

void LocalVqeStream::runCall(const float *mic, const float *reference, float *enhanced,
                             const CancellationToken &cancellation) {
    cancellation.throwIfCancelled();
    if (states_.empty())
        states_ = zeroStates();
    const auto perCall = static_cast<std::size_t>(samplesPerCall_);
    std::memcpy(micInput_.data<float>(), mic, perCall * sizeof(float));
    std::memcpy(refInput_.data<float>(), reference, perCall * sizeof(float));
    // "mic" and "ref" stay bound to the arrays just filled; only the states change from call to call.
    for (std::size_t k = 0; k < stateNames_.size(); ++k)
        inputs_.set(stateInputNames_[k], states_.at(stateNames_[k]));
    bindStateBackings();

    try {
        model_->predictInto(inputs_, nullptr, options_, outputs_);
    } catch (...) {
        const auto failure = std::current_exception();
        // The token is asked as well as the exception, so a prediction that fails after a
        // cancellation is reported as cancelled, whatever error it raised.
        if (cancellation.isCancelled() || platform::isCancellation(failure))
            throw CancellationError();
        throw LocalVqeError::modelProcessingFailed(platform::describe(failure));
    }
    cancellation.throwIfCancelled();
    // The state outputs become the next call's inputs as they are.
    for (std::size_t k = 0; k < stateNames_.size(); ++k) {
        // A missing output throws after earlier states may have been replaced; runExclusive then
        // clears the clip, so the mixture is not used.
        auto state = outputs_.multiArray(stateOutputNames_[k]);
        if (!state)
            throw LocalVqeError::modelProcessingFailed("missing state output '" + stateNames_[k] + "'");
        states_.insert_or_assign(stateNames_[k], std::move(*state));
    }
    const auto output = outputs_.multiArray("enhanced");
    if (!output)
        throw LocalVqeError::modelProcessingFailed("missing 'enhanced' output");
    copyFloats(*output, perCall, enhanced);
}

void LocalVqeStream::bindStateBackings() {
    for (std::size_t k = 0; k < stateNames_.size(); ++k) {
        if (!stateBackings_[k])
            continue;
        const auto &pair = *stateBackings_[k];
        // Picks the array that the current state does not occupy, so the model does not overwrite
        // its own input. If the model writes into the backings, the first call uses pair[0], the
        // second reads it and writes pair[1], and the third goes back to pair[0].
        const MLMultiArray &writable = states_.at(stateNames_[k]).sharesStorageWith(pair[0]) ? pair[1] : pair[0];
        options_.outputBackings.insert_or_assign(stateOutputNames_[k], writable);
    }
}

// Allocates new arrays at every call, so a new clip's zeros share no storage with the backings,
// which may still hold the previous clip's values.
std::map<std::string, MLMultiArray> LocalVqeStream::zeroStates() const {
    std::map<std::string, MLMultiArray> zeros;
    for (const auto &name : stateNames_)
        zeros.emplace(name, MLMultiArray(stateShapes_.at(name), MLMultiArrayDataType::float32));
    return zeros;
}

} // namespace sonvale
