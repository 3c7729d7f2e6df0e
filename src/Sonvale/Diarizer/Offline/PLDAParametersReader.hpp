#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

namespace sonvale {

// Reads the PLDA psi vector from a "plda-parameters.json" file: tensors.psi.data_base64 holding
// little-endian 32-bit floats. The file is outside input: its size, nesting, encoding, length and values
// are all checked, and every refusal is an OfflineDiarizationError (processingFailed).
class PLDAParametersReader {
public:
    static std::vector<double> readPsi(const std::filesystem::path &file, std::size_t dimension);
};

} // namespace sonvale
