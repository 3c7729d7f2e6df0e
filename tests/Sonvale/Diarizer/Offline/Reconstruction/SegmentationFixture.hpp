/*
 * Builds small segmentation inputs and settings for the reconstruction tests. A test lists windows
 * with their activity stretches; scenario() expands them to frame weights and fills the weights,
 * offsets and cluster labels in step, so one index means the same window in all three.
 */
#pragma once

#include "Sonvale/Diarizer/Offline/OfflineDiarizerConfig.hpp"
#include "Sonvale/Diarizer/Offline/SegmentationOutput.hpp"

#include <cstdint>
#include <vector>

namespace sonvale::testing {

// Frames [from, to) of a window in which the three local speakers have these weights.
struct ActivityStretch {
    std::int64_t from;
    std::int64_t to;
    std::vector<float> weights;
};

// The offset is the window's start in seconds, while the stretches count frames from that start.
struct WindowSpec {
    double offset;
    std::vector<int> labels; // cluster per local speaker, -2 for none
    std::vector<ActivityStretch> activity;
};

// A window of `frames` frames, silent except for the given stretches.
inline std::vector<std::vector<float>> windowFrames(std::int64_t frames, const std::vector<ActivityStretch> &activity) {
    std::vector<std::vector<float>> weights(static_cast<std::size_t>(frames), std::vector<float>(3, 0.0F));
    // Stretches must end by `frames` and hold three weights. Where two overlap, the later one
    // replaces the whole row.
    for (const auto &stretch : activity)
        for (auto frame = stretch.from; frame < stretch.to; ++frame)
            weights[static_cast<std::size_t>(frame)] = stretch.weights;
    return weights;
}

struct Scenario {
    SegmentationOutput segmentation;
    std::vector<std::vector<int>> hardClusters;
};

inline Scenario scenario(const std::vector<WindowSpec> &windows, std::int64_t framesPerWindow, double frameDuration) {
    Scenario result{{{}, {}, static_cast<std::int64_t>(windows.size()), framesPerWindow, 3, {}, frameDuration}, {}};
    for (const auto &window : windows) {
        result.segmentation.speakerWeights.push_back(FrameMatrix::fromRows(windowFrames(framesPerWindow, window.activity)));
        result.segmentation.chunkOffsets.push_back(window.offset);
        result.hardClusters.push_back(window.labels);
    }
    return result;
}

inline OfflineDiarizerConfig config(double minSegment = 1.0, bool exclusive = true) {
    // Starts from the library defaults, so settings not named here follow any change to them.
    auto value = OfflineDiarizerConfig::defaultConfig();
    value.embedding.minSegmentDurationSeconds = minSegment;
    value.postProcessing.exclusiveSegments = exclusive;
    return value;
}

} // namespace sonvale::testing
