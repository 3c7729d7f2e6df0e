/*
 * Builds safetensors files in memory or on disk for the tests, with contents chosen by the caller
 * or filled with constants. The builders share one route: values become raw bytes, safetensors()
 * lays the tensors end to end and records their offsets, and rawSafetensors() puts the length
 * prefix in front. The Nano tables make their header separately, so the zero data can be added
 * either in memory or by extending a file.
 */
#include "SafetensorsFixtures.hpp"

#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <utility>

namespace sonvale::testing {
namespace {

// Copies the values in the host's byte order, which agrees with the little-endian file format on
// little-endian machines.
template <typename T> std::string rawBytes(const std::vector<T> &values) {
    std::string bytes(values.size() * sizeof(T), '\0');
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes.
    if (!values.empty())
        std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

std::string zeroTable(std::int64_t rows, std::int64_t cols) {
    // Two bytes per value, the size of F16.
    return std::string(static_cast<std::size_t>(rows * cols * 2), '\0');
}

} // namespace

std::string f32Bytes(const std::vector<float> &values) {
    return rawBytes(values);
}
std::string f16Bytes(const std::vector<std::uint16_t> &halves) {
    return rawBytes(halves);
}
std::string i32Bytes(const std::vector<std::int32_t> &values) {
    return rawBytes(values);
}

// Neither argument is checked, which lets tests pass broken headers. The length is written lowest
// byte first: a header of 300 bytes (0x012C) starts the file with 2C 01 and six zero bytes.
std::string rawSafetensors(const std::string &header, const std::string &data) {
    std::string bytes(8, '\0');
    std::uint64_t length = header.size();
    for (int i = 0; i < 8; ++i, length >>= 8)
        bytes[static_cast<std::size_t>(i)] = static_cast<char>(length & 0xFF);
    return bytes + header + data;
}

std::string safetensors(const std::vector<TensorSpec> &tensors) {
    nlohmann::json header = nlohmann::json::object();
    std::string data;
    for (const auto &tensor : tensors) {
        // Offsets count from the start of the data area, so they must be taken before the bytes
        // are appended. Tensors of 5 and 6 bytes get [0,5] and [5,11], with no padding between
        // them.
        header[tensor.name] = {{"dtype", tensor.dtype},
                               {"shape", tensor.shape},
                               {"data_offsets", {data.size(), data.size() + tensor.bytes.size()}}};
        data += tensor.bytes;
    }
    return rawSafetensors(header.dump(), data);
}

void writeBytes(const std::filesystem::path &file, const std::string &bytes) {
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream is closed at the end of this statement, so the file can be opened as
    // soon as the function returns.
    std::ofstream(file, std::ios::binary) << bytes;
}

// The two position tables have fixed row counts, 256 and 1024; only their width follows the
// arguments.
std::string chatterboxTables(std::int64_t textRows, std::int64_t width, std::int64_t speechRows) {
    return safetensors({{"text_emb", "F16", {textRows, width}, zeroTable(textRows, width)},
                        {"speech_emb", "F16", {speechRows, width}, zeroTable(speechRows, width)},
                        {"text_pos_emb", "F16", {256, width}, zeroTable(256, width)},
                        {"speech_pos_emb", "F16", {1024, width}, zeroTable(1024, width)}});
}

namespace {

// The header of the two zero Nano tables and the size of their data area.
std::pair<std::string, std::uint64_t> nanoTablesHeader(std::int64_t textRows, std::int64_t speechRows,
                                                       std::int64_t width) {
    const auto textBytes = static_cast<std::uint64_t>(textRows * width * 2);
    const auto speechBytes = static_cast<std::uint64_t>(speechRows * width * 2);
    nlohmann::json header = nlohmann::json::object();
    header["text_emb"] = {{"dtype", "F16"}, {"shape", {textRows, width}}, {"data_offsets", {0, textBytes}}};
    header["speech_emb"] = {
        {"dtype", "F16"}, {"shape", {speechRows, width}}, {"data_offsets", {textBytes, textBytes + speechBytes}}};
    // The first value already includes the 8-byte length prefix, so the data area begins exactly
    // at its end.
    return {rawSafetensors(header.dump(), ""), textBytes + speechBytes};
}

} // namespace

// Made in one allocation: the real sizes are 87 MB.
std::string chatterboxNanoTables(std::int64_t textRows, std::int64_t speechRows, std::int64_t width) {
    auto [bytes, dataSize] = nanoTablesHeader(textRows, speechRows, width);
    bytes.resize(bytes.size() + dataSize, '\0');
    return bytes;
}

void writeSparseNanoTables(const std::filesystem::path &file, std::int64_t textRows, std::int64_t speechRows,
                           std::int64_t width) {
    const auto [head, dataSize] = nanoTablesHeader(textRows, speechRows, width);
    // Removing first means that a link left at this path is replaced, not written through to its
    // target.
    std::filesystem::remove(file);
    writeBytes(file, head);
    // Extending a file fills the new part with zero bytes, which gives the same content as the
    // resize in chatterboxNanoTables.
    std::filesystem::resize_file(file, head.size() + dataSize);
}

// tokenDtype changes only the label in the header; the tokens are stored as 4-byte integers
// whatever it says.
std::string chatterboxVoice(std::int64_t tokens, std::int64_t frames, const std::string &tokenDtype,
                            std::int64_t condWidth, std::int64_t embeddingSize) {
    return safetensors({{"t3_cond_emb",
                         "F32",
                         {1, 4, condWidth},
                         f32Bytes(std::vector<float>(static_cast<std::size_t>(4 * condWidth), 0.5F))},
                        {"prompt_feat", "F32", {1, frames, 80}, f32Bytes(std::vector<float>(frames * 80, 0.25F))},
                        {"prompt_token", tokenDtype, {1, tokens}, i32Bytes(std::vector<std::int32_t>(tokens, 7))},
                        {"embedding",
                         "F32",
                         {1, embeddingSize},
                         f32Bytes(std::vector<float>(static_cast<std::size_t>(embeddingSize), 1.0F))}});
}

} // namespace sonvale::testing
