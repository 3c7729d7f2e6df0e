/*
 * Gives the V3 code its array functions by passing each call to one shared KokoroAneArrayBuilder,
 * so shapes, conversions and errors are the builder's own. Only the allocation mode is chosen
 * here.
 */
#include "Sonvale/TTS/KokoroAne/V3/KokoroAneV3Arrays.hpp"

#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneArrayBuilder.hpp"

namespace sonvale {

namespace {

using platform::ml::MLMultiArray;

// Created on first use and kept for the life of the program; C++ makes that initialization
// thread-safe. Every array made through this class uses the runtime allocation mode set here.
const KokoroAneArrayBuilder &v3Builder() {
    static const KokoroAneArrayBuilder instance(KokoroAneArrayBuilder::Allocation::runtime);
    return instance;
}

} // namespace

MLMultiArray KokoroAneV3Arrays::makeArray(const Shape &shape, platform::ml::MLMultiArrayDataType dataType) {
    return v3Builder().makeArray(shape, dataType);
}

MLMultiArray KokoroAneV3Arrays::int32Array(const Shape &shape, std::span<const std::int32_t> values) {
    return v3Builder().int32Array(shape, values);
}

MLMultiArray KokoroAneV3Arrays::float16Array(const Shape &shape, std::span<const float> values) {
    return v3Builder().float16Array(shape, values);
}

MLMultiArray KokoroAneV3Arrays::float32Array(const Shape &shape, std::span<const float> values) {
    return v3Builder().float32Array(shape, values);
}

MLMultiArray KokoroAneV3Arrays::float16Array(const Shape &shape, const MLMultiArray &source) {
    return v3Builder().float16Array(shape, source);
}

MLMultiArray KokoroAneV3Arrays::float32Array(const Shape &shape, const MLMultiArray &source) {
    return v3Builder().float32Array(shape, source);
}

// Reading needs no allocation mode, so this calls the builder's static function and not the shared
// instance.
std::vector<float> KokoroAneV3Arrays::readFloats(const MLMultiArray &array) {
    return KokoroAneArrayBuilder::readFloats(array);
}

} // namespace sonvale
