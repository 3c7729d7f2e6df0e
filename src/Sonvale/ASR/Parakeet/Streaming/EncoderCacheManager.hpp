#pragma once

#include "platform/ml/MLMultiArray.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sonvale::platform::ml {
class MLFeatureProvider;
}

namespace sonvale {

// The three tensors a cache-aware streaming encoder carries from chunk to chunk (channel cache, time
// cache, cache length): made in their all-zero start state, and read back from an encoder's output.
class EncoderCacheManager {
public:
    struct CacheConfig {
        std::vector<std::int64_t> channelShape;
        std::vector<std::int64_t> timeShape;
        std::vector<std::int64_t> lenShape;
    };
    struct Caches {
        platform::ml::MLMultiArray channel; // Float32
        platform::ml::MLMultiArray time;    // Float32
        platform::ml::MLMultiArray len;     // Int32
    };
    struct ExtractedCaches {
        std::optional<platform::ml::MLMultiArray> channel;
        std::optional<platform::ml::MLMultiArray> time;
        std::optional<platform::ml::MLMultiArray> len;
    };

    // A new array of the shape and type, every element 0; the runtime's refusal is thrown.
    static platform::ml::MLMultiArray createZeroArray(const std::vector<std::int64_t> &shape,
                                                      platform::ml::MLMultiArrayDataType dataType);
    static Caches createInitialCaches(const CacheConfig &config);
    // Each named output's array, or none when the output lacks it or it is not an array.
    static ExtractedCaches extractCachesFromOutput(const platform::ml::MLFeatureProvider &output,
                                                   const std::string &channelKey, const std::string &timeKey,
                                                   const std::string &lenKey);
};

} // namespace sonvale
