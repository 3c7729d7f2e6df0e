#pragma once

#include <string>
#include <vector>

namespace sonvale::standins {

// The text of a "plda-parameters.json": psi as base64 of little-endian 32-bit floats under
// "tensors" → "psi" → "data_base64".
std::string pldaParametersJson(const std::vector<float> &psi);

// Psi of the stand-in PLDA: 128 values of 2.
std::vector<float> standInPsi();

} // namespace sonvale::standins
