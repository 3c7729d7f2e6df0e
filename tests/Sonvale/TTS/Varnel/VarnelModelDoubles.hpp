#pragma once

#include "Sonvale/TTS/Varnel/VarnelConstants.hpp"
#include "support/ScriptedModel.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace sonvale::testing {

// A Varnel text model double: each token's duration comes from `duration(id)`; prosody channel c of
// token id holds id + c and text channel c holds −id − c, so an expansion can be read back.
inline std::shared_ptr<ScriptedModel> varnelTextDouble(std::function<float(std::int32_t id)> duration) {
    return std::make_shared<ScriptedModel>(
        platform::ml::MLModelDescription{},
        [duration = std::move(duration)](const ScriptedModel::Arrays &inputs, std::size_t) {
            const auto ids = inputs.at("input_ids").toFloats();
            const auto n = static_cast<std::int64_t>(ids.size());
            std::vector<float> durations, prosody, text;
            for (const float id : ids)
                durations.push_back(duration(static_cast<std::int32_t>(id)));
            for (std::int64_t c = 0; c < VarnelConstants::prosodyChannels; ++c)
                for (const float id : ids)
                    prosody.push_back(id + static_cast<float>(c));
            for (std::int64_t c = 0; c < VarnelConstants::textChannels; ++c)
                for (const float id : ids)
                    text.push_back(-id - static_cast<float>(c));
            return ScriptedModel::Arrays{
                {"duration", arrayOf({1, 1, n}, durations)},
                {"d", arrayOf({1, VarnelConstants::prosodyChannels, n}, prosody)},
                {"asr_tok", arrayOf({1, VarnelConstants::textChannels, n}, text)},
            };
        });
}

// A Varnel acoustic model double: the noise times prosody channel 0 of each sample's frame.
inline std::shared_ptr<ScriptedModel> varnelAcousticDouble() {
    return std::make_shared<ScriptedModel>(
        platform::ml::MLModelDescription{}, [](const ScriptedModel::Arrays &inputs, std::size_t) {
            const auto en = inputs.at("en").toFloats();
            const auto noise = inputs.at("noise").toFloats();
            std::vector<float> audio(noise.size());
            for (std::size_t s = 0; s < noise.size(); ++s)
                audio[s] = noise[s] * en[s / static_cast<std::size_t>(VarnelConstants::samplesPerFrame)];
            return ScriptedModel::Arrays{{"audio", arrayOf({1, static_cast<std::int64_t>(audio.size())}, audio)}};
        });
}

} // namespace sonvale::testing
