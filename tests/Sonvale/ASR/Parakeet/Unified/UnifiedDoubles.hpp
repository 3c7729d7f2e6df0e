#pragma once

#include "Sonvale/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "Sonvale/ASR/Parakeet/Unified/UnifiedModels.hpp"
#include "support/ScriptedModel.hpp"
#include "support/TemporaryDirectory.hpp"

#include <array>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Model doubles of the unified transducer. An encoder frame carries the joint's script: channel 0 is the
// frame's first token and channel 1 its second (the blank for none), channel 2 set to 1 makes the frame
// emit its first token for ever, channel 3 is the probability reported. The prediction network's output
// holds the token it was fed at element 0 and moves the states by +1 (h) and +2 (c); the joint answers
// the frame's first token until it was fed, then its second, then the blank.
namespace sonvale::testing::unified {

inline constexpr int kBlank = 1024;
inline constexpr std::int64_t kDepth = 4;

// Small decoder sizes; windows of 70/13/13 frames of 1280 samples.
inline UnifiedConfig smallConfig(std::int64_t chunk = 13, std::int64_t right = 13) {
    return UnifiedConfig{70, chunk, right, 16000, 1280, 128, 2, 3, kBlank, 10};
}

struct Frame {
    int first = kBlank;
    int second = kBlank;
    bool forever = false;
    float prob = 0.5F;
};

// Encoder output [1, kDepth, frames] with frame t scripted by `frameAt` (silence when it gives none).
inline platform::ml::MLMultiArray encoderFrames(std::int64_t frames,
                                                const std::function<Frame(std::int64_t)> &frameAt) {
    platform::ml::MLMultiArray array({1, kDepth, frames}, platform::ml::MLMultiArrayDataType::float32);
    for (std::int64_t t = 0; t < frames; ++t) {
        const Frame frame = frameAt(t);
        const float values[kDepth] = {static_cast<float>(frame.first), static_cast<float>(frame.second),
                                      frame.forever ? 1.0F : 0.0F, frame.prob};
        for (std::int64_t d = 0; d < kDepth; ++d) {
            const std::array<std::int64_t, 3> index{0, d, t};
            array.setValue(index, values[d]);
        }
    }
    return array;
}

inline std::shared_ptr<ScriptedModel> decoderDouble() {
    return std::make_shared<ScriptedModel>(
        platform::ml::MLModelDescription{}, [](const ScriptedModel::Arrays &in, std::size_t) {
            auto h = in.at("h_in").toFloats(), c = in.at("c_in").toFloats();
            for (auto &v : h)
                v += 1.0F;
            for (auto &v : c)
                v += 2.0F;
            return ScriptedModel::Arrays{
                {"decoder", arrayOf({1, 2, 1}, {static_cast<float>(in.at("targets").value(0)), -1.0F})},
                {"h_out", arrayOf(in.at("h_in").shape(), h)},
                {"c_out", arrayOf(in.at("c_in").shape(), c)}};
        });
}

struct JointOptions {
    bool withProbability = true;
    std::function<bool(std::size_t call)> fails;
};

inline std::shared_ptr<ScriptedModel> jointDouble(JointOptions options = {}) {
    return std::make_shared<ScriptedModel>(
        platform::ml::MLModelDescription{}, [options](const ScriptedModel::Arrays &in, std::size_t call) {
            if (options.fails && options.fails(call))
                throw std::runtime_error("joint failed");
            const auto frame = in.at("encoder_step").toFloats();
            const float fed = static_cast<float>(in.at("decoder_step").value(0));
            float token = frame[0];
            if (frame[2] == 0.0F && fed == frame[0])
                token = frame[1];
            else if (frame[2] == 0.0F && frame[1] != kBlank && fed == frame[1])
                token = kBlank;
            ScriptedModel::Arrays out{{"token_id", arrayOf({1}, {token}, platform::ml::MLMultiArrayDataType::int32)}};
            if (options.withProbability)
                out.emplace("token_prob", arrayOf({1}, {frame[3]}));
            return out;
        });
}

// The pieces "▁w<id>" for ids 0 … 999, and "s" for 1000 (a word continuation).
inline std::string vocabularyJson() {
    std::string json = "{";
    for (int id = 0; id < 1000; ++id)
        json += "\"" + std::to_string(id) + "\": \"\\u2581w" + std::to_string(id) + "\", ";
    return json + "\"1000\": \"s\"}";
}

// A model folder with "vocab.json" and a loader that hands out the doubles by file name, recording the
// configuration each was loaded with. The encoder answers one window per call: its output has one frame
// per 8 valid mel frames (encoder_length) out of totalMelFrames / 8, scripted by `frameAt(call, t)`.
struct UnifiedFixture {
    testing::TemporaryDirectory folder;
    std::function<Frame(std::size_t call, std::int64_t frame)> frameAt = [](std::size_t, std::int64_t) {
        return Frame{};
    };
    std::function<bool(std::size_t call)> failEncoder;
    bool encoderAnswers = true;
    std::optional<float> encoderLength; // reported in place of the valid frames

    std::shared_ptr<ScriptedModel> encoder, decoder = decoderDouble(), joint;
    std::map<std::string, platform::ml::MLModelConfiguration> configurations;

    explicit UnifiedFixture(JointOptions jointOptions = {}) : joint(jointDouble(std::move(jointOptions))) {
        std::ofstream(folder / "vocab.json") << vocabularyJson();
        encoder = std::make_shared<ScriptedModel>(
            platform::ml::MLModelDescription{}, [this](const ScriptedModel::Arrays &in, std::size_t call) {
                if (failEncoder && failEncoder(call))
                    throw std::runtime_error("encoder failed");
                if (!encoderAnswers)
                    return ScriptedModel::Arrays{};
                const std::int64_t frames = in.at("mel").shape()[2] / 8;
                const auto valid = encoderLength.value_or(
                    static_cast<float>(static_cast<std::int64_t>(in.at("mel_length").value(0)) / 8));
                return ScriptedModel::Arrays{
                    {"encoder", encoderFrames(frames, [&](std::int64_t t) { return frameAt(call, t); })},
                    {"encoder_length",
                     arrayOf({1}, {static_cast<float>(valid)}, platform::ml::MLMultiArrayDataType::int32)}};
            });
    }

    UnifiedModels::ModelLoader loader() {
        return [this](const std::filesystem::path &bundle,
                      const platform::ml::MLModelConfiguration &configuration) -> UnifiedModels::ModelPointer {
            const auto name = bundle.filename().string();
            configurations.insert_or_assign(name, configuration);
            if (name.starts_with("parakeet_unified_encoder"))
                return encoder;
            if (name == "parakeet_unified_decoder.mlmodelc")
                return decoder;
            if (name == "parakeet_unified_joint_decision_single_step.mlmodelc")
                return joint;
            throw std::runtime_error("no model " + bundle.string());
        };
    }

    // The "mel_length" the encoder was given on each call, in order.
    std::vector<std::int64_t> melLengths() const {
        std::vector<std::int64_t> lengths;
        for (const auto &call : encoder->calls())
            lengths.push_back(static_cast<std::int64_t>(call.at("mel_length")[0]));
        return lengths;
    }
};

} // namespace sonvale::testing::unified
