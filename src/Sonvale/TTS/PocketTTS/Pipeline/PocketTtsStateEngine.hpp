#pragma once

#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsStateModels.hpp"
#include "platform/core/Error.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace sonvale {

struct PocketTtsVoiceCacheSnapshot;
namespace platform::ml {
class MLState;
}

// Drives the stateful PocketTTS model, whose key-value cache lives in the runtime's model state:
// "prefill" appends conditioning tokens, "generate" makes one latent frame. The cache is saved and
// restored as half-precision snapshots so a session can rewind to its voice before every text chunk.
// Operations run one at a time.
class PocketTtsStateEngine {
public:
    // Every layer's key and value buffer as binary16 bit patterns, row-major, and the matching position.
    struct Fp16Snapshot {
        std::vector<std::vector<std::uint16_t>> kBuffers;
        std::vector<std::vector<std::uint16_t>> vBuffers;
        float position = 0;
        bool operator==(const Fp16Snapshot &) const = default;
    };

    struct Frame {
        std::vector<float> latent;
        float eosLogit = 0;
    };

    enum class StateErrorCode { stateBufferMismatch, unsupportedStateLayout, missingOutput };

    class StateError : public platform::Error {
    public:
        static constexpr const char *errorDomain = "Sonvale.PocketTtsStateEngine.StateError";

        static StateError stateBufferMismatch(const std::string &name, std::int64_t expected, std::int64_t actual);
        static StateError unsupportedStateLayout(const std::string &name);
        static StateError missingOutput(const std::string &name);

        StateErrorCode kind() const noexcept { return static_cast<StateErrorCode>(code()); }
        // The buffer or output the error is about.
        const std::string &name() const noexcept { return name_; }

    private:
        StateError(StateErrorCode kind, std::string name, std::string description);
        std::string name_;
    };

    // Elements of one state buffer: 512 positions of 1024 values.
    static constexpr std::int64_t bufferElements = 512 * 1024;

    PocketTtsStateEngine(PocketTtsStateModels models, std::int64_t layers);
    ~PocketTtsStateEngine();
    PocketTtsStateEngine(const PocketTtsStateEngine &) = delete;
    PocketTtsStateEngine &operator=(const PocketTtsStateEngine &) = delete;

    float position() const;
    std::int64_t layers() const noexcept { return layers_; }

    void resetToZero();
    void reset(const Fp16Snapshot &snapshot);
    Fp16Snapshot captureSnapshot() const;
    // `tokenCount` rows of 1024 floats, through "prefill" in windows of up to 256.
    void prefill(std::span<const float> flatConditioning, std::int64_t tokenCount);
    // One frame from the previous latent and the noise (32 values each).
    Frame generateFrame(std::span<const float> sequence, std::span<const float> noise);

    static Fp16Snapshot fp16Snapshot(const PocketTtsVoiceCacheSnapshot &snapshot, std::int64_t layers);

private:
    PocketTtsStateModels models_;
    std::shared_ptr<platform::ml::MLState> mlState_;
    std::int64_t layers_;
    float position_ = 0;
    mutable std::mutex mutex_;

    std::int64_t currentPosition() const;
    void writeBuffer(const std::string &name, std::span<const std::uint16_t> values);
    std::vector<std::uint16_t> readBuffer(const std::string &name) const;
};

} // namespace sonvale
