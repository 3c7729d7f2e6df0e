// libFuzzer entry for the model reader; built and run by scripts/fuzz-ml.
#include "MlFuzzInput.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    sonvale::platform::ml::fuzzing::feed(data, size);
    return 0;
}
