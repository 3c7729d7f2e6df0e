/*
 * Plays a fixed script through the speech recognizer interface, so a test can decide what each
 * audio buffer yields and check afterwards what was fed. ScriptedSpeech, the factory it hands out
 * and the recognizers made by that factory share one State through shared_ptr, so any of them may
 * outlive the others. The mutex in State guards what is recorded and read, which lets audio arrive
 * on one thread while the test calls fed() on another.
 */
#pragma once

#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"
#include "platform/core/Error.hpp"
#include "platform/speech/SpeechRecognizer.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sonvale::testing {

// A recognizer that answers each fed buffer from a script and records what it was fed. The test keeps
// the ScriptedSpeech; the analyzer owns the recognizers its factory makes.
class ScriptedSpeech {
public:
    using Result = platform::speech::SpeechRecognitionResult;

    // What the n-th fed buffer produces: results, or a failure with this description.
    struct Step {
        // Ignored when `failure` is set, since accept() throws before it looks at the results.
        std::vector<Result> results;
        std::optional<std::string> failure;
    };

    struct Fed {
        int buffers = 0;
        std::int64_t frames = 0;
        bool finished = false;
        std::vector<platform::audio::AudioFormat> formats;
        std::vector<platform::speech::SpeechRecognizerRequest> requests;
    };

    ScriptedSpeech(std::vector<Step> script, std::vector<Result> atFinish = {}) : state_(std::make_shared<State>()) {
        state_->script = std::move(script);
        state_->atFinish = std::move(atFinish);
    }

    platform::speech::SpeechRecognizerFactory factory() const {
        // The lambda holds the state itself and not `this`, so the factory stays usable after the
        // ScriptedSpeech is gone.
        return [state = state_](const platform::speech::SpeechRecognizerRequest &request) {
            std::lock_guard lock(state->mutex);
            state->fed.requests.push_back(request);
            return std::make_unique<Recognizer>(state);
        };
    }

    Fed fed() const {
        std::lock_guard lock(state_->mutex);
        // Returns a copy made under the lock, so the caller sees one consistent moment even while
        // buffers keep arriving.
        return state_->fed;
    }

    static Step says(std::vector<Result> results) { return Step{std::move(results), std::nullopt}; }
    static Step fails(std::string description) { return Step{{}, std::move(description)}; }

    static Result result(std::string text, double start, double end, bool isFinal) {
        return Result{std::move(text), start, end, isFinal};
    }

private:
    struct State {
        std::mutex mutex;
        std::vector<Step> script;
        std::vector<Result> atFinish;
        Fed fed;
    };

    class Recognizer final : public platform::speech::SpeechRecognizer {
    public:
        explicit Recognizer(std::shared_ptr<State> state) : state_(std::move(state)) {}

        std::vector<Result> accept(const platform::audio::AudioPCMBuffer &samples) override {
            std::lock_guard lock(state_->mutex);
            // The count before the increment is the index into the script: the first buffer takes
            // step 0. The count belongs to the shared state, so a second recognizer goes on where
            // the first stopped and does not replay the script.
            const auto step = static_cast<std::size_t>(state_->fed.buffers);
            ++state_->fed.buffers;
            state_->fed.frames += samples.frameLength();
            state_->fed.formats.push_back(samples.format());
            if (step >= state_->script.size())
                return {};
            // The buffer has been recorded by now, so a failing step still counts in fed() and the
            // next buffer moves on to the following step.
            if (const auto &failure = state_->script[step].failure)
                throw platform::Error("ScriptedSpeech", 1, *failure);
            return state_->script[step].results;
        }

        std::vector<Result> finish() override {
            std::lock_guard lock(state_->mutex);
            state_->fed.finished = true;
            return state_->atFinish;
        }

    private:
        std::shared_ptr<State> state_;
    };

    std::shared_ptr<State> state_;
};

} // namespace sonvale::testing
