#pragma once

#include "Sonvale/Diarizer/Offline/Embedding/EmbeddingFakes.hpp"
#include "Sonvale/Diarizer/Offline/OfflineDiarizerConfig.hpp"
#include "Sonvale/Diarizer/Offline/OfflineDiarizerModels.hpp"
#include "support/ScriptedModel.hpp"
#include "Sonvale/Shared/AudioWAV.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace sonvale::testing {

// 1 s windows of 1000 samples every 200 samples, 10 segmentation frames of 100 samples each.
constexpr std::int64_t kRate = 1000;
constexpr std::int64_t kWindow = 1000;
constexpr std::int64_t kFrames = 10;

// Starts from the defaults and shrinks the window to one second at 1000 Hz. Window length and rate
// have to multiply to kWindow, because the feature model is described with that input length.
inline OfflineDiarizerConfig smallConfig() {
    auto config = OfflineDiarizerConfig::defaultConfig();
    config.segmentation.windowDurationSeconds = 1.0;
    config.segmentation.sampleRate = kRate;
    config.embedding.minSegmentDurationSeconds = 0.5;
    return config;
}

// Divides by count even when the samples run out, so a missing tail counts as silence: 50 samples
// of 1 in a frame of 100 give 0.5. count must not be zero.
inline float frameMean(const std::vector<float> &samples, std::size_t from, std::size_t count) {
    float sum = 0;
    for (std::size_t i = from; i < from + count && i < samples.size(); ++i)
        sum += samples[i];
    return sum / static_cast<float>(count);
}

// Two tone voices: frames of mean above 0.5 are local speaker 0, below -0.5 local speaker 1, else silence.
inline ScriptedModel::Script toneSegmentation() {
    return [](const ScriptedModel::Arrays &inputs, std::size_t) {
        const auto &audio = inputs.at("audio");
        const auto windows = audio.shape()[0];
        const auto length = static_cast<std::size_t>(audio.shape()[2]);
        const auto samples = audio.toFloats();
        std::vector<float> scores;
        for (std::int64_t b = 0; b < windows; ++b) {
            const std::vector<float> window(samples.begin() + b * static_cast<std::int64_t>(length),
                                            samples.begin() + (b + 1) * static_cast<std::int64_t>(length));
            // Integer division: samples left over after ten equal frames are ignored.
            const auto frameLength = length / kFrames;
            for (std::int64_t f = 0; f < kFrames; ++f) {
                const float mean = frameMean(window, static_cast<std::size_t>(f) * frameLength, frameLength);
                // Seven class scores per frame: 0 is silence, 1 is local speaker 0, 2 is local
                // speaker 1. Classes 3 to 6 never win here. A mean of exactly 0.5 still counts as
                // silence.
                const int active = mean > 0.5F ? 1 : mean < -0.5F ? 2 : 0;
                for (int c = 0; c < 7; ++c)
                    scores.push_back(c == active ? 10.0F : 0.0F);
            }
        }
        return ScriptedModel::Arrays{{"segments", ScriptedModel::floats({windows, kFrames, 7}, scores)}};
    };
}

// Features: the mean of each segmentation frame.
inline ScriptedModel::Script frameMeanFbank() {
    return [](const ScriptedModel::Arrays &inputs, std::size_t) {
        const auto audio = inputs.at("audio").toFloats();
        const auto frameLength = audio.size() / kFrames;
        std::vector<float> features;
        // The means keep their sign, +1 for voice A and -1 for voice B, which the embedding script
        // depends on.
        for (std::int64_t f = 0; f < kFrames; ++f)
            features.push_back(frameMean(audio, static_cast<std::size_t>(f) * frameLength, frameLength));
        return ScriptedModel::Arrays{{"fbank_features", ScriptedModel::floats({1, kFrames}, features)}};
    };
}

// Embedding: the weighted positive and negative signal mass of the frames, so each tone voice has its
// own direction.
inline ScriptedModel::Script massEmbedding() {
    return [](const ScriptedModel::Arrays &inputs, std::size_t) {
        const auto features = inputs.at("fbank_features").toFloats();
        const auto weights = inputs.at("weights").toFloats();
        std::vector<float> values(256, 0.0F);
        for (std::size_t f = 0; f < std::min(features.size(), weights.size()); ++f) {
            // Five fully weighted frames of voice A give (5, 0) and five of voice B give (0, 5).
            // Frames with weight 0 add nothing, so a speaker's mask decides which voice is heard.
            values[0] += weights[f] * std::max(features[f], 0.0F);
            values[1] += weights[f] * std::max(-features[f], 0.0F);
        }
        // A small part common to both voices, 0.25 in that example, keeps their embeddings from
        // being exactly orthogonal.
        values[2] = 0.05F * (values[0] + values[1]);
        return ScriptedModel::Arrays{{"embedding", ScriptedModel::floats({1, 256}, values)}};
    };
}

// The four models of the tone voices; a segmentation script can be swapped in.
struct ToneModels {
    std::shared_ptr<ScriptedModel> segmentation =
        std::make_shared<ScriptedModel>(platform::ml::MLModelDescription{}, toneSegmentation());
    std::shared_ptr<ScriptedModel> fbank =
        std::make_shared<ScriptedModel>(fbankDescription({1, 1, kWindow}), frameMeanFbank());
    std::shared_ptr<ScriptedModel> embedding =
        std::make_shared<ScriptedModel>(embeddingDescription({1, kFrames}), massEmbedding());
    std::shared_ptr<ScriptedModel> plda =
        std::make_shared<ScriptedModel>(platform::ml::MLModelDescription{}, tracingPlda());

    // The result shares the fakes by pointer, so calls made through it can be read from this
    // struct afterwards. The 128 ones match what writeGoodPsi puts on disk.
    OfflineDiarizerModels set(double compilationDuration = 0.5) const {
        return OfflineDiarizerModels(segmentation, fbank, embedding, plda, std::vector<double>(128, 1.0),
                                     compilationDuration);
    }
};

// `seconds` of voice A (+1), then `seconds` of voice B (-1).
inline std::vector<float> twoVoices(double seconds) {
    // The cast drops a fraction of a sample, and the total is twice this count, so both voices are
    // equally long.
    const auto half = static_cast<std::size_t>(seconds * kRate);
    std::vector<float> samples(half, 1.0F);
    // resize keeps the existing +1 samples and fills just the new ones with -1.
    samples.resize(2 * half, -1.0F);
    return samples;
}

inline void writeFile(const std::filesystem::path &file, const std::string &contents) {
    // An ofstream does not create folders, so they come first. The temporary stream replaces old
    // content and is closed at the end of its statement, so the file can be read right after the
    // call.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << contents;
}

inline void writeWav(const std::filesystem::path &file, const std::vector<float> &samples) {
    // The header carries kRate, the rate smallConfig asks for.
    const auto bytes = AudioWAV::data(samples, static_cast<double>(kRate), false);
    writeFile(file, std::string(bytes.begin(), bytes.end()));
}

// Base64 of the little-endian bytes of `values`, with `extraBytes` zero bytes appended.
inline std::string psiBase64(const std::vector<float> &values, std::size_t extraBytes = 0) {
    std::string bytes;
    for (const float value : values) {
        std::uint32_t word;
        // Copying the bits and shifting from the low end gives little-endian bytes on any host:
        // 1.0F is 0x3F800000 and becomes 00 00 80 3F.
        std::memcpy(&word, &value, 4);
        for (int b = 0; b < 4; ++b)
            bytes.push_back(static_cast<char>((word >> (8 * b)) & 0xFF));
    }
    bytes.append(extraBytes, '\0');
    static const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t chunk = 0;
        // n input bytes yield n + 1 characters, and "=" fills the group to four. 128 floats are
        // 512 bytes: 170 full groups and 2 bytes over, so 684 characters ending in one "=".
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        for (std::size_t k = 0; k < 3; ++k)
            chunk = (chunk << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0U);
        for (std::size_t k = 0; k < 4; ++k)
            text.push_back(k <= n ? alphabet[(chunk >> (18 - 6 * k)) & 63] : '=');
    }
    return text;
}

inline std::string psiJson(const std::string &base64) {
    // The shape stays [128] whatever the payload holds, so a test can make the two disagree.
    // Base64 has no characters that JSON would need escaped.
    return R"({"tensors":{"psi":{"data_base64":")" + base64 + R"(","shape":[128]}},"version":1})";
}

inline std::filesystem::path diarizerFolder(const std::filesystem::path &root) {
    return root / Repo(Repo::diarizer).folderName();
}

inline void writeGoodPsi(const std::filesystem::path &root) {
    writeFile(diarizerFolder(root) / "plda-parameters.json", psiJson(psiBase64(std::vector<float>(128, 1.0F))));
}

// Plays the model hub: hands out the tone models and records every load; failures can be scripted.
class FakeHub {
public:
    struct Call {
        std::vector<std::string> names;
        std::filesystem::path root;
        platform::ml::MLComputeUnits units;
        std::optional<std::string> variant;
    };

    ToneModels models;
    // Called with each load's index (from 0) before it answers; what it throws fails that load.
    std::function<void(std::size_t call)> failure;

    // The returned function captures this, so the hub must outlive every holder of it.
    OfflineDiarizerModels::HubLoad load() {
        return [this](Repo, const std::vector<std::string> &names, const std::filesystem::path &root,
                      platform::ml::MLComputeUnits units, const std::optional<std::string> &variant,
                      const DownloadProgressHandler &, const platform::CancellationToken &) {
            std::size_t index;
            {
                // Index and record are taken under one lock, so index always matches the position
                // in calls(), even with parallel loads.
                std::lock_guard lock(mutex_);
                index = calls_.size();
                calls_.push_back({names, root, units, variant});
            }
            // Runs after the load is recorded, so failed loads are counted too, and outside the
            // lock, so the callback may call calls() without deadlocking.
            if (failure)
                failure(index);
            OfflineDiarizerModels::LoadedModels loaded;
            // Names other than these four are skipped and stay absent from the returned map.
            for (const auto &name : names) {
                if (name == "Segmentation.mlmodelc")
                    loaded[name] = models.segmentation;
                else if (name == "Embedding.mlmodelc")
                    loaded[name] = models.embedding;
                else if (name == "PldaRho.mlmodelc")
                    loaded[name] = models.plda;
                else if (name == "FBank.mlmodelc")
                    loaded[name] = models.fbank;
            }
            return loaded;
        };
    }

    // Returns a copy made under the lock, so a test can inspect it while loads are still running.
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    // Mutable so that the const calls() can lock it; it guards calls_ and not models or failure,
    // which should be set before loading starts.
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

} // namespace sonvale::testing
