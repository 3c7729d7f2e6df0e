#pragma once

#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.hpp"
#include "support/ScriptedModel.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Decoder and joint doubles for the token-and-duration decoder. The encoder frames carry the joint's
// script: each frame lists up to three tokens to emit in order, the duration bins of its tokens and of
// its blank, the tokens' probability and the frame's own index (so tests see which frames were read).
namespace sonvale::testing::tdt {

inline constexpr int kHidden = 8;
inline constexpr int kBlank = 8192;
inline constexpr std::int64_t kProjection = TdtDecoderState::predictionHiddenSize;

struct FrameScript {
    std::vector<int> tokens; // emitted one after the other, each once the previous one was fed back
    int tokenBin = 1;
    int blankBin = 1;
    float probability = 0.9F;
};

// Encoder output [1, 8, T] (or [1, T, 8]); frames without a script are blank with bin 1. A wider
// `hidden` leaves the channels past the script's eight at 0.
inline platform::ml::MLMultiArray encoderFrames(std::int64_t frames, const std::map<int, FrameScript> &scripts,
                                                bool timeMajor = false, std::int64_t hidden = kHidden) {
    platform::ml::MLMultiArray array(timeMajor ? std::vector<std::int64_t>{1, frames, hidden}
                                               : std::vector<std::int64_t>{1, hidden, frames},
                                     platform::ml::MLMultiArrayDataType::float32);
    for (std::int64_t t = 0; t < frames; ++t) {
        FrameScript script;
        if (auto found = scripts.find(static_cast<int>(t)); found != scripts.end())
            script = found->second;
        float values[kHidden] = {-1, -1, -1, 0, 0, 0, 0, 0};
        for (std::size_t i = 0; i < script.tokens.size() && i < 3; ++i)
            values[i] = static_cast<float>(script.tokens[i]);
        values[3] = static_cast<float>(script.tokenBin);
        values[4] = static_cast<float>(script.blankBin);
        values[5] = script.probability;
        values[6] = static_cast<float>(t);
        for (std::int64_t h = 0; h < kHidden; ++h) {
            const std::int64_t index[3] = {0, timeMajor ? t : h, timeMajor ? h : t};
            array.setValue(index, values[h]);
        }
    }
    return array;
}

// "decoder" [1, 640, 1] whose first value is the token fed in and second the step count so far;
// "h_out" = "h_in" + 1 and "c_out" = "c_in" + 2 everywhere.
inline std::shared_ptr<ScriptedModel> decoderDouble(std::function<void(ScriptedModel::Arrays &)> tweak = nullptr) {
    return std::make_shared<ScriptedModel>(
        platform::ml::MLModelDescription{}, [tweak](const ScriptedModel::Arrays &in, std::size_t call) {
            const auto h = in.at("h_in").toFloats(), c = in.at("c_in").toFloats();
            std::vector<float> projection(static_cast<std::size_t>(kProjection), 0.0F);
            projection[0] = static_cast<float>(in.at("targets").value(0));
            projection[1] = static_cast<float>(call + 1);
            std::vector<float> hOut(h), cOut(c);
            for (auto &v : hOut)
                v += 1.0F;
            for (auto &v : cOut)
                v += 2.0F;
            ScriptedModel::Arrays out{{"decoder", arrayOf({1, kProjection, 1}, projection)},
                                      {"h_out", arrayOf(in.at("h_in").shape(), hOut)},
                                      {"c_out", arrayOf(in.at("c_in").shape(), cOut)}};
            if (tweak)
                tweak(out);
            return out;
        });
}

struct TopK {
    std::vector<int> ids;
    std::vector<float> logits;
};

// Emits the frame's next token after the last one fed to the decoder, else blank; adds the top-K pair
// when `topK` gives one, and runs `onCall` first (with the call's index). `blank` is the id it answers
// for blank.
inline std::shared_ptr<ScriptedModel> jointDouble(std::function<std::optional<TopK>(int token)> topK = nullptr,
                                                  std::function<void(std::size_t)> onCall = nullptr,
                                                  int blank = kBlank) {
    using platform::ml::MLMultiArrayDataType;
    return std::make_shared<ScriptedModel>(
        platform::ml::MLModelDescription{}, [topK, onCall, blank](const ScriptedModel::Arrays &in, std::size_t call) {
            if (onCall)
                onCall(call);
            const auto frame = in.at("encoder_step").toFloats();
            const int last = static_cast<int>(in.at("decoder_step").value(0));
            std::vector<int> tokens;
            for (int i = 0; i < 3; ++i)
                if (frame[static_cast<std::size_t>(i)] >= 0)
                    tokens.push_back(static_cast<int>(frame[static_cast<std::size_t>(i)]));
            std::optional<int> next;
            const auto fed = std::find(tokens.begin(), tokens.end(), last);
            if (fed == tokens.end() && !tokens.empty())
                next = tokens.front();
            else if (fed != tokens.end() && fed + 1 != tokens.end())
                next = *(fed + 1);
            const int token = next.value_or(blank);
            ScriptedModel::Arrays out{
                {"token_id", arrayOf({1}, {static_cast<float>(token)}, MLMultiArrayDataType::int32)},
                {"token_prob", arrayOf({1}, {next ? frame[5] : 1.0F})},
                {"duration", arrayOf({1}, {next ? frame[3] : frame[4]}, MLMultiArrayDataType::int32)}};
            if (topK) {
                if (auto pair = topK(token)) {
                    std::vector<float> ids(pair->ids.begin(), pair->ids.end());
                    const auto k = static_cast<std::int64_t>(ids.size());
                    out.emplace("top_k_ids", arrayOf({1, k}, ids, MLMultiArrayDataType::int32));
                    out.emplace("top_k_logits", arrayOf({1, k}, pair->logits));
                }
            }
            return out;
        });
}

// The frame index each joint call read, in order.
inline std::vector<int> framesRead(const ScriptedModel &joint) {
    std::vector<int> frames;
    for (const auto &call : joint.calls())
        frames.push_back(static_cast<int>(call.at("encoder_step")[6]));
    return frames;
}

} // namespace sonvale::testing::tdt
