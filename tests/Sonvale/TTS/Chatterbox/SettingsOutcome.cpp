/*
 * Judges one synthesis run by how it ends: returned samples must be finite and are a failure if a
 * refusal was expected, while a ChatterboxError is matched against the expected reason.
 */
#include "SettingsOutcome.hpp"

#include "Sonvale/TTS/Chatterbox/ChatterboxError.hpp"
#include "support/ScriptedModel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace sonvale::testing {

void expectRefusedOrFinite(const std::function<std::vector<float>()> &synthesize, const char *refused,
                           const ScriptedModel &prefill) {
    try {
        const std::vector<float> samples = synthesize();
        EXPECT_EQ(refused, nullptr);
        EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float x) { return std::isfinite(x); }));
    } catch (const ChatterboxError &error) {
        if (refused) {
            EXPECT_EQ(error.what(), std::string("Chatterbox synthesis failed: ") + refused);
            EXPECT_TRUE(prefill.calls().empty());
        } else {
            // " must be " is taken as the mark of a refused setting, so the wording of those
            // messages matters here.
            EXPECT_EQ(std::string(error.what()).find(" must be "), std::string::npos) << error.what();
        }
    }
}

} // namespace sonvale::testing
