#pragma once

#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "TdtDoubles.hpp"

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A scripted Parakeet model set for the batch recognizer: a preprocessor that turns N samples into
// N ÷ 160 mel frames (its "mel_length" is "audio_length" ÷ 160, rounded up), an encoder that makes one
// frame of eight mel frames and takes its frames' content from a script, and the decoder and joint
// doubles of the TDT tests. The fused version's preprocessor plays both parts.
namespace sonvale::testing::parakeet {

using FrameScripts = std::map<int, tdt::FrameScript>;

// What the encoder (or the fused preprocessor) was told on one call.
struct EncoderCall {
    std::size_t index;          // calls so far
    std::int64_t melLength;     // declared valid mel frames
    std::int64_t melFrames;     // mel frames present
    std::int64_t encoderLength; // melLength ÷ 8, rounded up
    // The audio sample at the start of each encoder frame (1280 samples apart), carried through the
    // first mel bin; with frame-stamped audio this tells the script where in the recording it is.
    std::vector<float> frameFirstSamples = {};
};
using EncoderScript = std::function<FrameScripts(const EncoderCall &)>;

inline std::int64_t ceilDiv(std::int64_t a, std::int64_t b) {
    return (a + b - 1) / b;
}

// Every `step`-th value of a flat array.
inline std::vector<float> firstSamples(const platform::ml::MLMultiArray &array, std::int64_t step) {
    std::vector<float> values;
    for (std::int64_t i = 0; i + step <= array.count(); i += step)
        values.push_back(array.value(i));
    return values;
}

inline ScriptedModel::Arrays encoderOutputs(const EncoderScript &script, const EncoderCall &call, std::int64_t hidden) {
    using platform::ml::MLMultiArrayDataType;
    const std::int64_t frames = ceilDiv(call.melFrames, 8);
    return {{"encoder", tdt::encoderFrames(frames, script ? script(call) : FrameScripts{}, false, hidden)},
            {"encoder_length", arrayOf({1}, {static_cast<float>(call.encoderLength)}, MLMultiArrayDataType::int32)}};
}

struct ScriptedParakeetSet {
    std::shared_ptr<ScriptedModel> preprocessor, encoder, decoder, joint;
    std::shared_ptr<AsrModels> models;

    // The "audio_length" each preprocessor call was given.
    std::vector<std::int64_t> audioLengths() const {
        std::vector<std::int64_t> lengths;
        for (const auto &call : preprocessor->calls())
            lengths.push_back(static_cast<std::int64_t>(call.at("audio_length")[0]));
        return lengths;
    }
    // The "mel_length" each encoder call was given.
    std::vector<std::int64_t> encoderMelLengths() const {
        std::vector<std::int64_t> lengths;
        for (const auto &call : encoder->calls())
            lengths.push_back(static_cast<std::int64_t>(call.at("mel_length")[0]));
        return lengths;
    }
    // How many frames each pass read: the joint's frame indices restart at 0 with every pass.
    std::vector<int> framesReadPerPass() const {
        std::vector<int> passes;
        for (int frame : tdt::framesRead(*joint)) {
            if (passes.empty() || frame == 0)
                passes.push_back(0);
            passes.back() = std::max(passes.back(), frame + 1);
        }
        return passes;
    }
};

inline platform::ml::MLModelDescription declaringInputs(const std::vector<std::string> &names) {
    platform::ml::MLModelDescription description;
    for (const auto &name : names) {
        description.inputDescriptionsByName.emplace(name, ScriptedModel::arrayFeature(name, {1}));
        description.inputNames.push_back(name);
    }
    return description;
}

// Token pieces "▁w<id>" for ids 0 … 63.
inline AsrModels::Vocabulary wordVocabulary() {
    AsrModels::Vocabulary vocabulary;
    for (int id = 0; id < 64; ++id)
        vocabulary.emplace(id, "\u2581w" + std::to_string(id));
    return vocabulary;
}

inline ScriptedParakeetSet scriptedParakeetSet(AsrModelVersion version, EncoderScript script,
                                               std::vector<std::string> encoderInputs = {"mel", "mel_length"},
                                               AsrModels::Vocabulary vocabulary = wordVocabulary()) {
    using platform::ml::MLMultiArrayDataType;
    const std::int64_t hidden = encoderHiddenSize(version);
    const bool fused = hasFusedEncoder(version);
    ScriptedParakeetSet set;
    set.preprocessor = std::make_shared<ScriptedModel>(
        declaringInputs({"audio_signal", "audio_length"}),
        [script, hidden, fused](const ScriptedModel::Arrays &in, std::size_t index) {
            const auto &audio = in.at("audio_signal");
            const std::int64_t samples = audio.count();
            const std::int64_t melFrames = samples / 160;
            const auto melLength = ceilDiv(static_cast<std::int64_t>(in.at("audio_length").value(0)), 160);
            if (fused)
                return encoderOutputs(
                    script, {index, melLength, melFrames, ceilDiv(melLength, 8), firstSamples(audio, 1280)}, hidden);
            return ScriptedModel::Arrays{
                {"mel", arrayOf({1, 1, melFrames}, firstSamples(audio, 160))},
                {"mel_length", arrayOf({1}, {static_cast<float>(melLength)}, MLMultiArrayDataType::int32)}};
        });
    if (!fused) {
        set.encoder = std::make_shared<ScriptedModel>(
            declaringInputs(encoderInputs), [script, hidden](const ScriptedModel::Arrays &in, std::size_t index) {
                const auto &mel = in.at("mel");
                const std::int64_t melFrames = mel.shape()[2];
                const auto melLength = static_cast<std::int64_t>(in.at("mel_length").value(0));
                std::vector<float> frameFirst;
                for (std::int64_t m = 0; m < melFrames && mel.count() == melFrames; m += 8)
                    frameFirst.push_back(mel.value(m));
                return encoderOutputs(script, {index, melLength, melFrames, ceilDiv(melLength, 8), frameFirst}, hidden);
            });
    }
    set.decoder = tdt::decoderDouble();
    set.joint = tdt::jointDouble(nullptr, nullptr, blankId(version));
    set.models = std::make_shared<AsrModels>(set.encoder, set.preprocessor, set.decoder, set.joint, nullptr,
                                             AsrModels::Configuration{}, std::move(vocabulary), version);
    return set;
}

// `frames` loud samples (a 0.1-amplitude square wave) followed by silence up to `total`.
inline std::vector<float> loudSamples(std::size_t loud, std::size_t total) {
    std::vector<float> samples(total, 0.0F);
    for (std::size_t i = 0; i < loud && i < total; ++i)
        samples[i] = (i / 8) % 2 == 0 ? 0.1F : -0.1F;
    return samples;
}

// Frame-stamped audio: every sample of recording frame g (1280 samples) holds 0.1 + g × 1e-5, a loud
// level that tells the scripted encoder which recording frame it reads; frames `silent` marks hold 0.
inline float frameStamp(int frame) {
    return 0.1F + static_cast<float>(frame) * 1e-5F;
}
inline std::vector<float> frameStampedSamples(std::size_t total, const std::function<bool(int)> &silent = nullptr) {
    std::vector<float> samples(total, 0.0F);
    for (std::size_t i = 0; i < total; ++i) {
        const int frame = static_cast<int>(i / 1280);
        samples[i] = silent && silent(frame) ? 0.0F : frameStamp(frame);
    }
    return samples;
}
// The recording frame a stamped sample belongs to; none for silence.
inline std::optional<int> stampedFrame(float sample) {
    if (sample < 0.05F)
        return std::nullopt;
    return static_cast<int>(std::lround((sample - 0.1F) / 1e-5F));
}

// Emits each script at the recording frame it is keyed by, wherever a window places that frame.
inline EncoderScript recordingFrameScript(std::map<int, tdt::FrameScript> byRecordingFrame) {
    return [byRecordingFrame = std::move(byRecordingFrame)](const EncoderCall &call) {
        FrameScripts scripts;
        for (std::size_t k = 0; k < call.frameFirstSamples.size(); ++k)
            if (const auto frame = stampedFrame(call.frameFirstSamples[k]))
                if (const auto found = byRecordingFrame.find(*frame); found != byRecordingFrame.end())
                    scripts.emplace(static_cast<int>(k), found->second);
        return scripts;
    };
}

} // namespace sonvale::testing::parakeet
