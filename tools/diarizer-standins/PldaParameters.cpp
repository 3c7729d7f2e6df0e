/*
 * Packs a float vector into a JSON parameter file: the values become raw little-endian bytes, then
 * base64 text stored beside their type and shape.
 */
#include "diarizer-standins/PldaParameters.hpp"

#include <nlohmann/json.hpp>

#include <bit>
#include <cstdint>
#include <cstring>

namespace sonvale::standins {
namespace {

// Every three bytes become four characters, with "=" filling a short last group. The float 2.0 is
// the bytes 00 00 00 40 and becomes "AAAAQA==".
std::string base64(const std::vector<unsigned char> &bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t left = bytes.size() - at;
        std::uint32_t group = static_cast<std::uint32_t>(bytes[at]) << 16;
        if (left > 1)
            group |= static_cast<std::uint32_t>(bytes[at + 1]) << 8;
        if (left > 2)
            group |= bytes[at + 2];
        text += alphabet[(group >> 18) & 63];
        text += alphabet[(group >> 12) & 63];
        text += left > 1 ? alphabet[(group >> 6) & 63] : '=';
        text += left > 2 ? alphabet[group & 63] : '=';
    }
    return text;
}

std::vector<unsigned char> littleEndianBytes(const std::vector<float> &values) {
    static_assert(std::endian::native == std::endian::little, "the parameter file is little-endian");
    std::vector<unsigned char> bytes(values.size() * sizeof(float));
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (!values.empty())
        std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

} // namespace

std::string pldaParametersJson(const std::vector<float> &psi) {
    nlohmann::json file;
    file["tensors"]["psi"] = {
        {"dtype", "float32"}, {"shape", {psi.size()}}, {"data_base64", base64(littleEndianBytes(psi))}};
    return file.dump(2);
}

// 128 equal values: 512 bytes, or 684 base64 characters.
std::vector<float> standInPsi() {
    return std::vector<float>(128, 2.0F);
}

} // namespace sonvale::standins
