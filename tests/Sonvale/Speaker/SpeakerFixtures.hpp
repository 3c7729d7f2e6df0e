#pragma once

#include "Sonvale/Speaker/RawEmbedding.hpp"
#include "Sonvale/Speaker/SpeakerTimestamp.hpp"
#include "support/LogCapture.hpp"

#include <chrono>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace sonvale::testing {

// Embeddings in the database's 256 dimensions whose cosine distances are known exactly.
inline std::vector<float> basisVector(std::size_t axis, std::size_t size = 256) {
    std::vector<float> vector(size, 0.0F);
    vector[axis] = 1.0F;
    return vector;
}

// A unit vector at the given cosine distance from basisVector(axis), turned towards basisVector(axis + 1).
inline std::vector<float> vectorAtDistance(float distance, std::size_t axis = 0, std::size_t size = 256) {
    const double cosine = 1.0 - distance;
    std::vector<float> vector(size, 0.0F);
    vector[axis] = static_cast<float>(cosine);
    vector[axis + 1] = static_cast<float>(std::sqrt(1.0 - cosine * cosine));
    return vector;
}

inline SpeakerTimestamp secondsAfterReference(double seconds) {
    return *timestampFromReferenceSeconds(seconds);
}

// Entries made at reference-date seconds first, first + 1, …, each with its own axis so entries stay apart.
inline std::vector<RawEmbedding> rawEntries(std::size_t count, double firstSecond, std::size_t firstAxis = 0) {
    std::vector<RawEmbedding> entries;
    for (std::size_t i = 0; i < count; ++i)
        entries.emplace_back(platform::Uuid::random(), basisVector((firstAxis + i) % 256),
                             secondsAfterReference(firstSecond + static_cast<double>(i)));
    return entries;
}

// Whether the capture holds exactly this message at this level under this category.
inline bool logged(const LogCapture &capture, AppLogger::Level level, const std::string &category,
                   const std::string &message) {
    for (const auto &entry : capture.entries())
        if (entry.level == level && entry.category == category && entry.message == message)
            return true;
    return false;
}

} // namespace sonvale::testing
