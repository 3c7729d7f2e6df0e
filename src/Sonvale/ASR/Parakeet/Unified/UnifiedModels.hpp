#pragma once

#include "Sonvale/UnifiedEncoderPrecision.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/ml/MLMultiArray.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace sonvale::platform::ml {
class Model;
} // namespace sonvale::platform::ml

namespace sonvale {

class AppLogger;
class Tokenizer;

// The model files both unified engines load from one folder: an encoder (streaming or offline, named
// by the engine), the prediction network and the joint decision on the CPU alone, and "vocab.json".
struct UnifiedModels {
    using ModelPointer = std::shared_ptr<const platform::ml::Model>;
    using ModelLoader =
        std::function<ModelPointer(const std::filesystem::path &bundle, const platform::ml::MLModelConfiguration &)>;

    ModelPointer encoder;
    ModelPointer decoder;
    ModelPointer jointDecision;
    std::shared_ptr<const Tokenizer> tokenizer;

    // Loads the encoder, the prediction network, the joint and the vocabulary in that order, storing each
    // as soon as it has loaded; an error is thrown unchanged and keeps what was stored. An int8 encoder
    // that fails to load is reported first with a hint to use the fp16 one.
    void load(const std::filesystem::path &folder, const std::string &encoderFile, UnifiedEncoderPrecision precision,
              const platform::ml::MLModelConfiguration &configuration, const ModelLoader &loader,
              const AppLogger &logger);
    void clear() noexcept;

    // The encoder's output for one window: its "encoder" frames and how many of them hold real audio.
    struct Encoded {
        platform::ml::MLMultiArray frames;
        std::int64_t validFrames = 0;
    };
    // Runs the loaded encoder on one window's mel features; an output without a rank-3 "encoder" and a
    // non-empty "encoder_length" is a processing failure.
    Encoded encode(platform::ml::MLMultiArray mel, platform::ml::MLMultiArray melLength) const;

    // The encoder's configuration: as given, except that an int8 encoder asked to use every compute unit
    // gets a new configuration of the CPU and the Neural Engine.
    static platform::ml::MLModelConfiguration encoderConfiguration(UnifiedEncoderPrecision precision,
                                                                   const platform::ml::MLModelConfiguration &given);
    // The encoder frames that hold real audio: element 0 of "encoder_length", kept within the output's
    // frames (a value that is not a finite number counts as none).
    static std::int64_t validFrames(const platform::ml::MLMultiArray &encoded,
                                    const platform::ml::MLMultiArray &encodedLength);
    // Loads model bundles with the runtime.
    static ModelPointer loadWithRuntime(const std::filesystem::path &bundle,
                                        const platform::ml::MLModelConfiguration &configuration);
};

} // namespace sonvale
