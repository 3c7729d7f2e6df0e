#pragma once

#include "platform/ml/mil/MilTypes.hpp"
#include "platform/ml/runtime/Tensor.hpp"

#include <cstdint>
#include <filesystem>

namespace sonvale::platform::ml {

// A weight file mapped read-only. Every read checks the blob record against the tensor the program
// declares (sentinel, data type, size, bounds), because the file is untrusted input.
class WeightFile {
public:
    explicit WeightFile(const std::filesystem::path &path);
    ~WeightFile();
    WeightFile(const WeightFile &) = delete;
    WeightFile &operator=(const WeightFile &) = delete;

    // The tensor whose blob record sits at `offset`; throws `MLModelError` when the record does not match.
    Tensor read(std::uint64_t offset, const mil::MilType &declared) const;

private:
    std::filesystem::path path_;
    const unsigned char *bytes_ = nullptr;
    std::size_t size_ = 0;

    [[noreturn]] void fail(const std::string &what) const;
};

} // namespace sonvale::platform::ml
