#pragma once

#include <cstddef>
#include <cstdint>

namespace sonvale::platform::ml::fuzzing {

// Feeds one untrusted input to the model reader. The first byte picks the target:
//   0: the rest is program text for the MIL parser;
//   1: the rest is a weight file, read at the offset in its first 8 bytes as a small fp32/fp16/int8 tensor;
//   2: the rest is "program text \0 weight file", written as a compiled-model folder, loaded, and run
//      once with zero inputs when their shapes are small;
//   3: the rest is a package's protobuf model modelProto, decoded and its program text parsed;
//   the value 4 alone: the rest is the metadata.json of a small valid program, loaded and run once.
// Any `MLModelError` is an expected refusal; anything else (a crash, a sanitizer report, another
// exception type) is a finding.
void feed(const std::uint8_t *data, std::size_t size);

} // namespace sonvale::platform::ml::fuzzing
