/*
 * Forwards each static array call to one shared KokoroAneArrayBuilder made with the padded
 * allocation, so arrays created here share one memory layout policy. Reading back goes to a static
 * function of the builder instead and needs no instance. Nothing is checked or converted at this
 * level.
 */
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneArrays.hpp"

#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneArrayBuilder.hpp"

namespace sonvale {

namespace {

using platform::ml::MLMultiArray;

// Built on the first call and kept until the program ends; C++ guarantees that simultaneous first
// calls construct it just once.
const KokoroAneArrayBuilder &builder() {
    static const KokoroAneArrayBuilder instance(KokoroAneArrayBuilder::Allocation::padded);
    return instance;
}

} // namespace

MLMultiArray KokoroAneArrays::makeArray(const Shape &shape, platform::ml::MLMultiArrayDataType dataType) {
    return builder().makeArray(shape, dataType);
}

MLMultiArray KokoroAneArrays::int32Array(const Shape &shape, std::span<const std::int32_t> values) {
    return builder().int32Array(shape, values);
}

MLMultiArray KokoroAneArrays::float16Array(const Shape &shape, std::span<const float> values) {
    return builder().float16Array(shape, values);
}

MLMultiArray KokoroAneArrays::float32Array(const Shape &shape, std::span<const float> values) {
    return builder().float32Array(shape, values);
}

MLMultiArray KokoroAneArrays::float16Array(const Shape &shape, const MLMultiArray &source) {
    return builder().float16Array(shape, source);
}

MLMultiArray KokoroAneArrays::float32Array(const Shape &shape, const MLMultiArray &source) {
    return builder().float32Array(shape, source);
}

std::vector<float> KokoroAneArrays::readFloats(const MLMultiArray &array) {
    return KokoroAneArrayBuilder::readFloats(array);
}

} // namespace sonvale
