#include "MlFuzzInput.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace sonvale::platform::ml {
namespace {

namespace fs = std::filesystem;

// Every committed fuzzing input, the seed corpus and the inputs of crashes found and fixed, goes
// through the same entry as the fuzzer: each must end in a result or an `MLModelError`.
TEST(FuzzInputReplay, EveryKeptInputIsAnsweredOrRefused) {
    int replayed = 0;
    for (const char *folder : {"corpus", "regressions"}) {
        const fs::path path = fs::path(SONVALE_FUZZ_ML_INPUTS) / folder;
        if (!fs::exists(path))
            continue;
        for (const auto &entry : fs::directory_iterator(path)) {
            if (!entry.is_regular_file() || entry.path().filename() == "README.md")
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
            SCOPED_TRACE(entry.path().string());
            EXPECT_NO_THROW(fuzzing::feed(bytes.data(), bytes.size()));
            ++replayed;
        }
    }
    EXPECT_GT(replayed, 0);
}

} // namespace
} // namespace sonvale::platform::ml
