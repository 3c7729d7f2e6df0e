#pragma once

#include "Sonvale/ASR/Parakeet/Streaming/RnntDecoder.hpp"
#include "support/ScriptedModel.hpp"

#include <array>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

// Model doubles of the end-of-utterance transducer. Encoder frames carry the joint's script: channel 0
// is the frame's first symbol and channel 1 its second (kBlank for none, kEou for the end-of-utterance
// token). The prediction network's output and the fused model's input show the last token fed, so the
// joint answers the first symbol, or the second once the first was fed back.
namespace sonvale::testing::eou {

inline constexpr int kHidden = 4;
inline constexpr int kBlank = RnntDecoder::blankId;
inline constexpr int kEou = RnntDecoder::eouId;

// One frame's symbols.
struct Frame {
    int first = kBlank;
    int second = kBlank;
};
using FrameScript = std::map<int, Frame>;

// Float32 [1, 4, T]; frames without a script are blank.
inline platform::ml::MLMultiArray encoderFrames(std::int64_t frames, const FrameScript &script) {
    platform::ml::MLMultiArray array({1, kHidden, frames}, platform::ml::MLMultiArrayDataType::float32);
    for (std::int64_t t = 0; t < frames; ++t) {
        Frame frame;
        if (auto found = script.find(static_cast<int>(t)); found != script.end())
            frame = found->second;
        const std::array<std::int64_t, 3> first{0, 0, t}, second{0, 1, t}, index{0, 2, t};
        array.setValue(first, frame.first);
        array.setValue(second, frame.second);
        array.setValue(index, static_cast<double>(t));
    }
    return array;
}

inline int chosenToken(float first, float second, float lastFed) {
    const int token = (first != kBlank && lastFed == first) ? static_cast<int>(second) : static_cast<int>(first);
    return token;
}

// "decoder" [1, 640, U]: step U − 1 holds the token fed in at element 0, earlier steps hold −7; "h_out" =
// "h_in" + 1, "c_out" = "c_in" + 2.
inline std::shared_ptr<ScriptedModel> decoderDouble(std::int64_t steps = 1) {
    return std::make_shared<ScriptedModel>(
        platform::ml::MLModelDescription{}, [steps](const ScriptedModel::Arrays &in, std::size_t) {
            std::vector<float> decoded(static_cast<std::size_t>(640 * steps), -7.0F);
            decoded[static_cast<std::size_t>(steps - 1)] = static_cast<float>(in.at("targets").value(0));
            auto h = in.at("h_in").toFloats(), c = in.at("c_in").toFloats();
            for (auto &v : h)
                v += 1.0F;
            for (auto &v : c)
                v += 2.0F;
            return ScriptedModel::Arrays{{"decoder", arrayOf({1, 640, steps}, decoded)},
                                         {"h_out", arrayOf(in.at("h_in").shape(), h)},
                                         {"c_out", arrayOf(in.at("c_in").shape(), c)}};
        });
}

inline ScriptedModel::Arrays tokenOutput(int token) {
    return {{"token_id", arrayOf({1, 1}, {static_cast<float>(token)}, platform::ml::MLMultiArrayDataType::int32)}};
}

inline std::shared_ptr<ScriptedModel> jointDouble() {
    return std::make_shared<ScriptedModel>(platform::ml::MLModelDescription{},
                                           [](const ScriptedModel::Arrays &in, std::size_t) {
                                               const auto encoder = in.at("encoder_step").toFloats();
                                               const auto decoder = in.at("decoder_step").toFloats();
                                               return tokenOutput(chosenToken(encoder[0], encoder[1], decoder[0]));
                                           });
}

// Decides like the joint from "targets"; the state moves as the decoder double's does. `omit` names an
// output it leaves out.
inline std::shared_ptr<ScriptedModel> fusedDouble(std::string omit = {}) {
    return std::make_shared<ScriptedModel>(
        platform::ml::MLModelDescription{}, [omit](const ScriptedModel::Arrays &in, std::size_t) {
            const auto encoder = in.at("encoder_step").toFloats();
            auto out = tokenOutput(chosenToken(encoder[0], encoder[1], static_cast<float>(in.at("targets").value(0))));
            auto h = in.at("h_in").toFloats(), c = in.at("c_in").toFloats();
            for (auto &v : h)
                v += 1.0F;
            for (auto &v : c)
                v += 2.0F;
            out.emplace("h_out", arrayOf(in.at("h_in").shape(), h));
            out.emplace("c_out", arrayOf(in.at("c_in").shape(), c));
            out.erase(omit);
            return out;
        });
}

} // namespace sonvale::testing::eou
