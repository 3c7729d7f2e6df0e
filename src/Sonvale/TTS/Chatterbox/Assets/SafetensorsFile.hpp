#pragma once

#include "Sonvale/TTS/Chatterbox/Assets/AssetFileReader.hpp"
#include "Sonvale/TTS/Chatterbox/Assets/ChatterboxTables.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sonvale::platform {
class MappedFile;
}

namespace sonvale {

// A safetensors file, mapped (or read) whole: an 8-byte little-endian header length, a JSON header
// describing every tensor, then the data area. Every descriptor is checked when the file is opened,
// whether or not its tensor is read later. Reads F32 and F16 tensors as float tables and I32 tensors
// as integers. Failures of its own, an empty or broken JSON header among them, are
// ChatterboxError::malformedAsset naming the file; read errors pass through unchanged.
class SafetensorsFile {
public:
    struct Entry {
        std::string dtype;
        std::vector<std::int64_t> shape;
        std::uint64_t begin = 0; // byte range in the data area, begin..<end
        std::uint64_t end = 0;
    };

    explicit SafetensorsFile(const std::filesystem::path &url);
    // The checked descriptors of a file's tensors, read from its header alone: the data area is not read.
    static std::map<std::string, Entry> readHeader(const std::filesystem::path &url);

    const Entry &entry(const std::string &name) const;
    // Rows are the product of all but the last dimension, columns the last (a scalar is 1 x 1).
    ChatterboxTables::Table table(const std::string &name) const;
    // The elements of an F32 or F16 tensor in file order, widened to float.
    std::vector<float> floatValues(const std::string &name) const;
    std::vector<std::int32_t> int32Values(const std::string &name) const;

    const std::map<std::string, Entry> &entries() const noexcept { return entries_; }

private:
    std::string_view bytesOf(const Entry &entry) const;

    std::shared_ptr<const platform::MappedFile> file_;
    std::string_view data_;
    std::map<std::string, Entry> entries_;
    std::uint64_t dataStart_ = 0;
};

} // namespace sonvale
