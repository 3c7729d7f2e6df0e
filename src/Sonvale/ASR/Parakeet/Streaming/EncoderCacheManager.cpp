/*
 * Makes the zeroed channel, time and length tensors a streaming encoder starts from, and picks
 * their successors out of an encoder's output by name. Nothing is kept here between calls: the
 * caller holds the tensors and hands them on from chunk to chunk.
 */
#include "Sonvale/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"

#include "Sonvale/Shared/MLMultiArrayOperations.hpp"
#include "platform/ml/MLFeatureProvider.hpp"

namespace sonvale {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

MLMultiArray EncoderCacheManager::createZeroArray(const std::vector<std::int64_t> &shape,
                                                  MLMultiArrayDataType dataType) {
    MLMultiArray array(shape, dataType);
    // Filled explicitly, so the start state does not depend on what a new array holds.
    resetData(array, 0.0);
    return array;
}

EncoderCacheManager::Caches EncoderCacheManager::createInitialCaches(const CacheConfig &config) {
    MLMultiArray channel = createZeroArray(config.channelShape, MLMultiArrayDataType::float32);
    MLMultiArray time = createZeroArray(config.timeShape, MLMultiArrayDataType::float32);
    MLMultiArray len = createZeroArray(config.lenShape, MLMultiArrayDataType::int32);
    return {std::move(channel), std::move(time), std::move(len)};
}

EncoderCacheManager::ExtractedCaches
EncoderCacheManager::extractCachesFromOutput(const platform::ml::MLFeatureProvider &output,
                                             const std::string &channelKey, const std::string &timeKey,
                                             const std::string &lenKey) {
    // A missing output empties its own member and leaves the other two alone, so callers must test
    // each one.
    return {output.multiArray(channelKey), output.multiArray(timeKey), output.multiArray(lenKey)};
}

} // namespace sonvale
