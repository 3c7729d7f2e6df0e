#pragma once

#include "FakeModelHub.hpp"
#include "Sonvale/Download/DownloadTestSupport.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"
#include "support/ScriptedModel.hpp"
#include "support/TemporaryDirectory.hpp"

#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>

namespace sonvale::testing {

// An English gpu-placement pack in a temporary cache root, the stock voice "alba" (4 cache positions)
// beside it, and a loader that answers scripted models:
// - the conditioner hands the caches back and moves the counters on by its token count;
// - the flow LM gives the end-of-speech logit `eosLogit(step)` (a chunk starts with a NaN sequence,
//   so steps restart per chunk) and calls `onStep` first;
// - the flow decoder returns its noise as the latent;
// - the Mimi decoder plays the latent's first value for 1920 samples; it fails at call `failMimiAt`
//   and plays +infinity at call `infiniteMimiAt`;
// - the Mimi encoder (for cloning) answers 130 rows of conditioning.
struct PocketTtsSynthesisRig {
    static constexpr float kQuiet = -10.0f;

    TemporaryDirectory home;
    FakeModelHub hub{Repo::pocketTts, "main"};
    ScopedHub scope{hub.baseURL()};

    std::function<float(int step)> eosLogit = [](int step) { return step == 10 ? -3.0f : kQuiet; };
    std::function<void(int step)> onStep;
    std::atomic<int> failMimiAt{-1};
    std::atomic<int> infiniteMimiAt{-1};
    std::atomic<int> flowSteps{0};
    std::atomic<int> mimiCalls{0};
    std::atomic<int> condCalls{0};
    std::atomic<int> loads{0};
    // Position counters the conditioner saw on its first layer, in call order.
    std::vector<float> condPositions;
    std::mutex mutex;
    // The flow LM of the last load.
    std::shared_ptr<ScriptedModel> flowlm;

    PocketTtsSynthesisRig();

    std::filesystem::path languageRoot() const;
    PocketTtsModelStore::ModelLoader loader();
    PocketTtsModelStore store();
    std::vector<float> condPositionsSeen();

private:
    std::shared_ptr<const platform::ml::Model> model(const std::string &bundle);
};

} // namespace sonvale::testing
