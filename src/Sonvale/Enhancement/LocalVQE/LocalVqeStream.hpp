#pragma once

#include "platform/core/CancellationToken.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLPredictionOptions.hpp"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sonvale {

namespace platform::ml {
class Model;
}

// Feeds a LocalVQE model 16 kHz microphone and reference audio of any length. Input is buffered until
// a whole block is there, blocks run in order with the recurrent states carried from call to call, and
// the model's fixed 256-sample output delay is removed, so output sample i lines up with input sample i.
// A clip runs from creation (or the end of the last flush, reset or failed operation) to the next one;
// over a clip, the outputs of every `enhance` and the closing `flush` hold exactly as many samples as
// the clip received.
//
// Operations may be called from several threads: each runs whole, in the order the calls arrived
// (a first-in-first-out lock handed from one operation to the next), so concurrent `enhance` calls
// form one continuous clip. Every operation takes a cancellation token; a call cancelled before it
// starts or while it waits for the stream throws `platform::CancellationError` and leaves the clip
// untouched. Any failure while an operation runs abandons the clip.
class LocalVqeStream {
public:
    // Checks the model's contract: "mic" and "ref" inputs of one shape with `samplesPerCall` elements,
    // one or more "in_<name>" inputs each with an "out_<name>" output, and an "enhanced" output at run
    // time. Throws LocalVqeError::modelLoadingFailed otherwise; a block size of 0 is refused as well.
    LocalVqeStream(std::shared_ptr<const platform::ml::Model> model, int samplesPerCall);
    ~LocalVqeStream();
    LocalVqeStream(const LocalVqeStream &) = delete;
    LocalVqeStream &operator=(const LocalVqeStream &) = delete;

    // Enhances what is ready of the clip so far, possibly nothing. Unequal lengths throw
    // LocalVqeError::lengthMismatch at once, without waiting for the stream or touching the clip.
    std::vector<float> enhance(std::span<const float> mic, std::span<const float> reference,
                               const platform::CancellationToken &cancellation = {});
    // The same, with the ready samples written over `output` (resized to their count): a caller that
    // passes the same vector call after call keeps its storage, so a steady stream of equal pieces
    // allocates nothing in the stream. A failed call leaves `output` empty.
    void enhance(std::span<const float> mic, std::span<const float> reference, std::vector<float> &output,
                 const platform::CancellationToken &cancellation = {});
    // The rest of the clip (padded through the model with at least 256 zeros), then a new clip.
    std::vector<float> flush(const platform::CancellationToken &cancellation = {});
    // Abandons the clip without output.
    void reset(const platform::CancellationToken &cancellation = {});

    int samplesPerCall() const noexcept { return samplesPerCall_; }
    std::size_t stateCount() const noexcept { return stateNames_.size(); }
    // Operations running or waiting for the stream.
    std::size_t operationCount() const;

private:
    void acquireOperation(const platform::CancellationToken &cancellation);
    void releaseOperation();
    // Runs `work` holding the stream (a template so that the call allocates nothing for a closure).
    template <typename Work> void runExclusive(const platform::CancellationToken &cancellation, Work &&work);
    void clearClip();
    void enhanceExclusive(std::span<const float> mic, std::span<const float> reference, std::vector<float> &output,
                          const platform::CancellationToken &cancellation);
    void flushExclusive(std::vector<float> &output, const platform::CancellationToken &cancellation);
    void runBlocks(std::size_t blocks, std::vector<float> &output, const platform::CancellationToken &cancellation);
    void emit(std::vector<float> &output);
    void runCall(const float *mic, const float *reference, float *enhanced,
                 const platform::CancellationToken &cancellation);
    std::map<std::string, platform::ml::MLMultiArray> zeroStates() const;
    void bindStateBackings();

    std::shared_ptr<const platform::ml::Model> model_;
    int samplesPerCall_;
    platform::ml::MLMultiArray micInput_;
    platform::ml::MLMultiArray refInput_;
    std::vector<std::string> stateNames_;
    // "in_<name>" and "out_<name>" of each state, in the order of `stateNames_`.
    std::vector<std::string> stateInputNames_;
    std::vector<std::string> stateOutputNames_;
    std::map<std::string, std::vector<std::int64_t>> stateShapes_;
    // The arrays the model writes "enhanced" and each state into, made once when the model declares their
    // shapes (a model that does not gets new arrays from every call). A state has two, which take turns:
    // a call writes the one the states do not hold, so the state it reads stays intact.
    platform::ml::MLPredictionOptions options_;
    std::vector<std::optional<std::array<platform::ml::MLMultiArray, 2>>> stateBackings_;
    // The inputs and outputs of a model call: every name is there after the first call, and each call
    // only replaces values.
    platform::ml::MLDictionaryFeatureProvider inputs_;
    platform::ml::MLDictionaryFeatureProvider outputs_;

    // The clip; touched only by the operation that holds the stream.
    std::map<std::string, platform::ml::MLMultiArray> states_;
    std::vector<float> pendingMic_;
    std::vector<float> pendingRef_;
    std::size_t leadingSamplesToDrop_;
    std::size_t samplesIn_ = 0;
    std::size_t samplesOut_ = 0;

    // The operation lock: whether an operation holds the stream, and the waiting operations by id,
    // oldest first. Releasing with waiters hands the stream straight to the oldest (`handedTo_`).
    mutable std::mutex lockMutex_;
    std::condition_variable lockChanged_;
    bool operationInProgress_ = false;
    std::deque<std::uint64_t> waiters_;
    std::uint64_t handedTo_ = 0;
    std::uint64_t nextWaiterId_ = 0;
};

} // namespace sonvale
