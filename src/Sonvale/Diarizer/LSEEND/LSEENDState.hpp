#pragma once

#include "platform/ml/MLMultiArray.hpp"

#include <array>

namespace sonvale {

struct LSEENDMetadata;

// The recurrent state of the LS-EEND model: six aligned float arrays that the model reads as inputs and
// overwrites through its "<input>_new" outputs. The arrays are shared storage, so the state moves but
// never copies implicitly; copy() makes a deep copy.
class LSEENDState {
public:
    // Zero-filled aligned arrays for the metadata's sizes; throws ANEMemoryError when they cannot be had.
    explicit LSEENDState(const LSEENDMetadata &metadata);
    LSEENDState(platform::ml::MLMultiArray encRetKv, platform::ml::MLMultiArray encRetScale,
                platform::ml::MLMultiArray encConvCache, platform::ml::MLMultiArray cnnWindow,
                platform::ml::MLMultiArray decRetKv, platform::ml::MLMultiArray decRetScale);
    LSEENDState(LSEENDState &&) noexcept = default;
    LSEENDState &operator=(LSEENDState &&) noexcept = default;
    LSEENDState(const LSEENDState &) = delete;
    LSEENDState &operator=(const LSEENDState &) = delete;

    // The model's state input names, in the order of arrays(); each output is the name plus "_new".
    static const std::array<const char *, 6> &inputNames();

    const platform::ml::MLMultiArray &encRetKv() const { return arrays_[0]; }
    const platform::ml::MLMultiArray &encRetScale() const { return arrays_[1]; }
    const platform::ml::MLMultiArray &encConvCache() const { return arrays_[2]; }
    const platform::ml::MLMultiArray &cnnWindow() const { return arrays_[3]; }
    const platform::ml::MLMultiArray &decRetKv() const { return arrays_[4]; }
    const platform::ml::MLMultiArray &decRetScale() const { return arrays_[5]; }
    const std::array<platform::ml::MLMultiArray, 6> &arrays() const { return arrays_; }

    // Fills all six arrays with zeros in place.
    void reset();
    // New aligned arrays of the same shapes holding the same values; throws ANEMemoryError.
    LSEENDState copy() const;
    // This state's values written into the other state's arrays (same shapes required).
    void copy(LSEENDState &to) const;

private:
    std::array<platform::ml::MLMultiArray, 6> arrays_;
};

} // namespace sonvale
