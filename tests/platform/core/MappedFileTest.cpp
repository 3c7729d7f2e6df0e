/*
 * Checks that MappedFile serves a regular file's bytes and hands over to a reader function when
 * the file is empty, missing, not regular or beyond the limit. The first test plugs in a marker
 * reader to reveal which way was taken; the second relies on the default one.
 */
#include "platform/core/MappedFile.hpp"
#include "platform/core/RegularFile.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

namespace {
namespace mapped_file_test {

// Returns text that differs from the file's content, so bytes() shows whether the reader ran.
std::string readInsteadMarker(const std::filesystem::path &file) {
    return "read instead: " + file.filename().string();
}

TEST(MappedFile, MapsARegularFileAndFallsBackToTheReaderOtherwise) {
    sonvale::testing::TemporaryDirectory directory;
    // The explicit length keeps the zero byte and what follows it; a plain literal would end at
    // "ab".
    std::ofstream(directory / "data.bin", std::ios::binary) << std::string("ab\0cd", 5);
    std::ofstream(directory / "empty.bin");
    ASSERT_EQ(::mkfifo((directory / "pipe").c_str(), 0600), 0);

    for (const bool prefault : {false, true})
        EXPECT_EQ(sonvale::platform::MappedFile(directory / "data.bin", &readInsteadMarker, prefault).bytes(),
                  std::string("ab\0cd", 5));
    for (const char *name : {"empty.bin", "missing.bin", "pipe"})
        EXPECT_EQ(sonvale::platform::MappedFile(directory / name, &readInsteadMarker).bytes(),
                  "read instead: " + std::string(name));
    // A file beyond the limit goes to the reader, whose own limit refuses it.
    EXPECT_EQ(sonvale::platform::MappedFile(directory / "data.bin", &readInsteadMarker, true, 4).bytes(),
              "read instead: data.bin");
    // The limit is inclusive: these five bytes go to the reader at 4 and are mapped at 5.
    EXPECT_EQ(sonvale::platform::MappedFile(directory / "data.bin", &readInsteadMarker, true, 5).bytes(),
              std::string("ab\0cd", 5));
}

TEST(MappedFile, DefaultReaderRefusesWhatItCannotMap) {
    sonvale::testing::TemporaryDirectory directory;
    std::ofstream(directory / "empty.bin");
    ASSERT_EQ(::mkfifo((directory / "pipe").c_str(), 0600), 0);
    // An empty file is valid content for the default reader, unlike the cases below.
    EXPECT_EQ(sonvale::platform::MappedFile(directory / "empty.bin").bytes(), "");
    EXPECT_THROW(sonvale::platform::MappedFile(directory / "missing.bin"), ::platform::FileReadError);
    EXPECT_THROW(sonvale::platform::MappedFile(directory / "pipe"), ::platform::FileReadError);
    EXPECT_THROW(sonvale::platform::MappedFile(directory.path()), ::platform::FileReadError);
}

} // namespace mapped_file_test
} // namespace
