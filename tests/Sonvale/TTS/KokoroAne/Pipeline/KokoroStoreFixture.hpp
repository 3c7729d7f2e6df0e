/*
 * Supplies the test doubles for store tests: a model loader that records its requests and serves
 * scripted models, and a latch for holding a load at a chosen point. A test sets the loader's hook
 * and models first, then lets the store load; the hook can wait on a Gate that the test opens from
 * another thread.
 */
#pragma once

#include "KokoroHubFixture.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneModelStore.hpp"
#include "support/Patience.hpp"
#include "support/ScriptedModel.hpp"

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sonvale::testing {

// A model loader that hands out a double per bundle name and records every request.
class FakeStageLoader {
public:
    struct Request {
        std::string bundle;
        platform::ml::MLModelConfiguration configuration;
    };

    // The returned function captures `this`, so this object must outlive any store that uses it.
    KokoroAneModelStore::ModelLoader loader() {
        return [this](const std::filesystem::path &bundle, const platform::ml::MLModelConfiguration &configuration) {
            const std::string name = bundle.filename().string();
            std::function<void(const std::string &)> hook;
            {
                // Recorded before the hook runs, so a load that throws still counts. The hook is
                // copied and called after the lock is released; otherwise a waiting hook would
                // block requests().
                std::lock_guard lock(mutex_);
                requests_.push_back({name, configuration});
                hook = beforeLoad;
            }
            if (hook)
                hook(name);
            std::lock_guard lock(mutex_);
            const auto found = models.find(name);
            return found != models.end() && found->second
                       ? std::shared_ptr<const platform::ml::Model>(found->second)
                       : std::make_shared<ScriptedModel>(
                             platform::ml::MLModelDescription{},
                             [](const ScriptedModel::Arrays &, std::size_t) { return ScriptedModel::Arrays{}; });
        };
    }

    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // Runs before each load (outside the loader's lock); may throw or wait.
    std::function<void(const std::string &bundle)> beforeLoad;
    // Looked up after the hook has run. Set it while no load is running; a missing or null entry
    // yields a model without outputs.
    std::map<std::string, std::shared_ptr<ScriptedModel>> models;

private:
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
};

// A latch a test opens once.
class Gate {
public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // False when it stayed shut for the whole wait.
    bool wait(std::chrono::seconds limit = testing::kPatience) {
        std::unique_lock lock(mutex_);
        // The predicate makes an open() that came before the wait count, and the gate stays open
        // for later waiters.
        return changed_.wait_for(lock, limit, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

} // namespace sonvale::testing
