#include "platform/core/RawDeflate.hpp"
#include "support/DeflatedFile.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {
namespace raw_deflate_test {

// 16 MiB of zeros pack into some 16 KB: without a bound a small file could stand for any amount of memory.
TEST(RawDeflate, InflatesUpToTheBoundAndRefusesAStreamBeyondIt) {
    const std::string text(100000, 'a');
    const std::string packed = sonvale::testing::deflatedRaw(text);
    EXPECT_EQ(platform::inflateRaw(packed, text.size()), text);
    EXPECT_THROW(platform::inflateRaw(packed, text.size() - 1), platform::RawDeflateError);
    EXPECT_THROW(platform::inflateRaw(sonvale::testing::deflatedRaw(std::string(16u << 20, '\0')), 1u << 20),
                 platform::RawDeflateError);
    EXPECT_EQ(platform::inflateRaw(sonvale::testing::deflatedRaw(""), 0), "");
    EXPECT_THROW(platform::inflateRaw(packed.substr(0, packed.size() / 2), text.size()), platform::RawDeflateError);
}

} // namespace raw_deflate_test
} // namespace
