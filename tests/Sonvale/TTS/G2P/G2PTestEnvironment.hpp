#pragma once

#include "Sonvale/TTS/G2P/G2PDecoding.hpp"
#include "support/ScriptedModel.hpp"
#include "support/TemporaryDirectory.hpp"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sonvale::testing {

// Sets or removes an environment variable while it lives; the previous state comes back after. Made
// before a test starts any thread.
class ScopedVariable {
public:
    ScopedVariable(std::string name, const std::optional<std::string> &value) : name_(std::move(name)) {
        if (const char *old = std::getenv(name_.c_str()))
            previous_ = old;
        set(value);
    }
    ~ScopedVariable() { set(previous_); }
    ScopedVariable(const ScopedVariable &) = delete;
    ScopedVariable &operator=(const ScopedVariable &) = delete;

private:
    void set(const std::optional<std::string> &value) {
        value ? ::setenv(name_.c_str(), value->c_str(), 1) : ::unsetenv(name_.c_str());
    }

    std::string name_;
    std::optional<std::string> previous_;
};

// A temporary home folder (so the synthesis cache root lies below it), "CI" removed unless a test sets
// it, and a model loader that hands out scripted models by folder name and records what it was asked.
class G2PTestEnvironment {
public:
    struct LoadRequest {
        std::string folderName;
        platform::ml::MLComputeUnits computeUnits;
    };

    G2PTestEnvironment() : home_("HOME", home.path().string()), ci_("CI", std::nullopt) {}

    std::filesystem::path kokoroFolder() const { return home / ".cache" / "sonvale" / "Models" / "kokoro"; }

    void makeModelFolders(std::initializer_list<const char *> names) const {
        for (const char *name : names)
            std::filesystem::create_directories(kokoroFolder() / name);
    }

    // Hands out `models[folder name]`; a name without a model fails as a broken model file would.
    g2p::ModelLoader loader() {
        return [this](const std::filesystem::path &folder, const platform::ml::MLModelConfiguration &configuration) {
            std::lock_guard lock(mutex_);
            const std::string name = folder.filename().string();
            requests_.push_back({name, configuration.computeUnits});
            const auto model = models.find(name);
            if (model == models.end() || !model->second)
                throw std::runtime_error("no model in " + folder.string());
            return std::shared_ptr<const platform::ml::Model>(model->second);
        };
    }

    std::vector<LoadRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    TemporaryDirectory home;
    std::map<std::string, std::shared_ptr<ScriptedModel>> models;

private:
    ScopedVariable home_;
    ScopedVariable ci_;
    mutable std::mutex mutex_;
    std::vector<LoadRequest> requests_;
};

// Logits [1, m, vocabularySize] whose last row scores `winner` highest (every other row is zero).
inline platform::ml::MLMultiArray logitsChoosing(std::int64_t m, std::int64_t vocabularySize, std::int64_t winner) {
    std::vector<float> values(static_cast<std::size_t>(m * vocabularySize), 0.0f);
    values[static_cast<std::size_t>((m - 1) * vocabularySize + winner)] = 5.0f;
    return arrayOf({1, m, vocabularySize}, values);
}

} // namespace sonvale::testing
