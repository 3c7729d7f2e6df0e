#pragma once

#include "support/ScriptedModel.hpp"
#include "support/TemporaryDirectory.hpp"

#include <array>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <vector>

// Model doubles of the English Nemotron transducer. The encoder's frames carry the joint's script:
// channel 0 is the frame's first token and channel 1 its second (the blank for none); channel 2 set to
// 1 makes the frame emit its first token for ever; channel 3 names a token whose logit ties with the
// chosen one until it was fed back. The encoder reads the chunk's number from the cache length it is given (1 after a
// reset) and returns that length + 1.
namespace sonvale::testing::nemotron {

inline constexpr int kBlank = 1024;
inline constexpr std::int64_t kDepth = 5;

struct Frame {
    int first = kBlank;
    int second = kBlank;
    bool forever = false;
    int tie = 0;
};
using FrameScript = std::map<int, Frame>;
struct ChunkScript {
    FrameScript frames;
    std::int64_t count = 3; // encoder frames of the chunk
};

inline platform::ml::MLMultiArray encodedFrames(const ChunkScript &script) {
    platform::ml::MLMultiArray array({1, kDepth, script.count}, platform::ml::MLMultiArrayDataType::float32);
    for (std::int64_t t = 0; t < script.count; ++t) {
        Frame frame;
        if (auto found = script.frames.find(static_cast<int>(t)); found != script.frames.end())
            frame = found->second;
        const float values[kDepth] = {static_cast<float>(frame.first), static_cast<float>(frame.second),
                                      frame.forever ? 1.0F : 0.0F, static_cast<float>(frame.tie),
                                      static_cast<float>(t)};
        for (std::int64_t d = 0; d < kDepth; ++d) {
            const std::array<std::int64_t, 3> index{0, d, t};
            array.setValue(index, values[d]);
        }
    }
    return array;
}

inline ScriptedModel::Arrays logitsFor(const std::vector<float> &frame, float lastFed) {
    int token = static_cast<int>(frame[0]);
    if (frame[2] == 0.0F && token != kBlank && lastFed == frame[0])
        token = static_cast<int>(frame[1]);
    else if (frame[2] == 0.0F && frame[1] != kBlank && lastFed == frame[1])
        token = kBlank; // both symbols emitted
    std::vector<float> logits(kBlank + 1, 0.0F);
    logits[static_cast<std::size_t>(token)] = 1.0F;
    if (frame[3] > 0 && lastFed != frame[3] && token == static_cast<int>(frame[0]))
        logits[static_cast<std::size_t>(frame[3])] = 1.0F;
    return {{"logits", arrayOf({1, 1, 1, kBlank + 1}, logits)}};
}

inline void advanceStates(const ScriptedModel::Arrays &in, ScriptedModel::Arrays &out) {
    auto h = in.at("h_in").toFloats(), c = in.at("c_in").toFloats();
    for (auto &v : h)
        v += 1.0F;
    for (auto &v : c)
        v += 2.0F;
    out.emplace("h_out", arrayOf(in.at("h_in").shape(), h));
    out.emplace("c_out", arrayOf(in.at("c_in").shape(), c));
}

// "decoder_out" [1, 640, 2]: the first step holds the token fed in at element 0, the second −7.
inline std::shared_ptr<ScriptedModel> decoderDouble() {
    return std::make_shared<ScriptedModel>(platform::ml::MLModelDescription{},
                                           [](const ScriptedModel::Arrays &in, std::size_t) {
                                               std::vector<float> out(640 * 2, -7.0F);
                                               out[0] = static_cast<float>(in.at("token").value(0));
                                               ScriptedModel::Arrays result{{"decoder_out", arrayOf({1, 640, 2}, out)}};
                                               advanceStates(in, result);
                                               return result;
                                           });
}

inline std::shared_ptr<ScriptedModel> jointDouble() {
    return std::make_shared<ScriptedModel>(
        platform::ml::MLModelDescription{}, [](const ScriptedModel::Arrays &in, std::size_t) {
            return logitsFor(in.at("encoder").toFloats(), static_cast<float>(in.at("decoder").value(0)));
        });
}

inline std::shared_ptr<ScriptedModel> fusedDouble() {
    return std::make_shared<ScriptedModel>(
        platform::ml::MLModelDescription{}, [](const ScriptedModel::Arrays &in, std::size_t) {
            auto out = logitsFor(in.at("encoder").toFloats(), static_cast<float>(in.at("token").value(0)));
            advanceStates(in, out);
            return out;
        });
}

} // namespace sonvale::testing::nemotron
