/*
 * Pulls one vector of doubles out of a JSON parameter file, going from parsed JSON to base64 text,
 * to raw bytes, to 32-bit floats widened to double. Each step hands its result to the next, and
 * nothing is kept between calls. The caller gets exactly the requested number of finite values or
 * an exception.
 */
#include "Sonvale/Diarizer/Offline/PLDAParametersReader.hpp"

#include "Sonvale/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "platform/core/JsonReader.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>

namespace sonvale {
namespace {

// The parameters hold one base64 vector of a few kilobytes; anything near this size is not them.
constexpr std::uintmax_t kMaxParametersBytes = std::uintmax_t{16} << 20;

// Gives the 6-bit value of a character, or -1, which the decoder takes as the sign to skip it.
int base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Standard base64 that skips characters outside the alphabet (line breaks, blanks). Padding ends the
// data; a dangling single character is not base64.
std::optional<std::string> decodeBase64Leniently(const std::string &text) {
    std::string bytes;
    std::uint32_t buffer = 0;
    int bits = 0;
    int symbols = 0;
    for (const unsigned char c : text) {
        if (c == '=')
            break;
        const int value = base64Value(c);
        if (value < 0)
            continue;
        // Used bits are left in the buffer: they shift out of the top, and the 0xFF mask below
        // hides the rest. For "TW" the values 19 and 22 make 1238 in 12 bits; shifting right by 4
        // gives 77, the byte 'M', and 4 bits wait for the next symbol.
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        ++symbols;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    // One leftover symbol carries only 6 bits, less than a byte. Two or three leftovers are
    // accepted even without padding and give one or two bytes.
    if (symbols % 4 == 1)
        return std::nullopt;
    return bytes;
}

std::vector<double> littleEndianFloats(const std::string &bytes) {
    std::vector<double> values;
    values.reserve(bytes.size() / 4);
    for (std::size_t offset = 0; offset + 4 <= bytes.size(); offset += 4) {
        std::uint32_t word = 0;
        // Building the word from the highest byte down makes the result independent of the host's
        // byte order: 00 00 80 3F becomes 0x3F800000, which is 1.0.
        for (int b = 3; b >= 0; --b)
            word = (word << 8) | static_cast<unsigned char>(bytes[offset + static_cast<std::size_t>(b)]);
        values.push_back(static_cast<double>(std::bit_cast<float>(word)));
    }
    return values;
}

std::string psiText(const nlohmann::json &parameters) {
    const auto undecodable = [] {
        return OfflineDiarizationError::processingFailed("Failed to decode PLDA psi parameters");
    };
    if (!parameters.is_object())
        throw undecodable();
    const auto tensors = parameters.find("tensors");
    if (tensors == parameters.end() || !tensors->is_object())
        throw undecodable();
    const auto psi = tensors->find("psi");
    if (psi == tensors->end() || !psi->is_object())
        throw undecodable();
    const auto data = psi->find("data_base64");
    // Without the string check, get would throw the JSON library's own type error instead of
    // processingFailed.
    if (data == psi->end() || !data->is_string())
        throw undecodable();
    return data->get<std::string>();
}

} // namespace

std::vector<double> PLDAParametersReader::readPsi(const std::filesystem::path &file, std::size_t dimension) {
    nlohmann::json parameters;
    try {
        parameters = ::platform::readJsonFile(file, {kMaxParametersBytes});
    } catch (const ::platform::JsonReadError &error) {
        throw OfflineDiarizationError::processingFailed(std::string("Cannot read the PLDA parameters: ") + error.what());
    }
    const auto bytes = decodeBase64Leniently(psiText(parameters));
    if (!bytes)
        throw OfflineDiarizationError::processingFailed("Failed to decode PLDA psi parameters");
    // Fewer than 4 bytes cannot hold one float; stopping here also keeps a dimension of 0 from
    // accepting an empty vector.
    if (bytes->size() < 4)
        throw OfflineDiarizationError::processingFailed("PLDA psi tensor is empty");
    auto psi = littleEndianFloats(*bytes);
    const bool allFinite = std::all_of(psi.begin(), psi.end(), [](double v) { return std::isfinite(v); });
    // The length must match exactly, so a longer vector is refused rather than cut.
    if (psi.size() != dimension || !allFinite)
        throw OfflineDiarizationError::processingFailed("PLDA psi must hold " + std::to_string(dimension) +
                                                        " finite values, found " + std::to_string(psi.size()) +
                                                        (allFinite ? "" : " with non-finite ones"));
    return psi;
}

} // namespace sonvale
