/*
 * Checks a safetensors header, then serves tensors as slices of the mapped data area. The
 * constructor and readHeader share checkedHeaderLength and readEntries, so a file meets the same
 * rules whether it is opened whole or only its header is read. Byte ranges are checked once at
 * that point, which lets bytesOf slice without tests of its own; dtype, element size and shape are
 * held against the data only when a tensor is read. The value readers copy into new vectors, so
 * their results outlive this object.
 */
#include "Sonvale/TTS/Chatterbox/Assets/SafetensorsFile.hpp"

#include "Sonvale/TTS/Chatterbox/Assets/AssetFileReader.hpp"
#include "Sonvale/TTS/Chatterbox/ChatterboxError.hpp"
#include "platform/core/JsonReader.hpp"
#include "platform/core/MappedFile.hpp"
#include "platform/ml/Float16.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

namespace sonvale {
namespace {

// Byte 0 ends up lowest whatever the host's byte order: the bytes 10 01 and six zeros give 0x0110,
// or 272.
std::uint64_t littleEndian64(std::string_view bytes) {
    std::uint64_t value = 0;
    // The unsigned cast in the loop keeps a byte of 0x80 or more from sign-extending over the bits
    // already gathered.
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    return value;
}

// The json type holds unsigned and signed integers apart, so both are asked for. A float fails
// even when it is whole, such as 8.0.
bool isNonNegativeInteger(const nlohmann::json &value) {
    return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

// The descriptor, or nothing when it breaks any rule of the format.
std::optional<SafetensorsFile::Entry> readEntry(const nlohmann::json &descriptor, std::uint64_t dataLength) {
    if (!descriptor.is_object())
        return std::nullopt;
    const auto dtype = descriptor.find("dtype");
    const auto shape = descriptor.find("shape");
    const auto offsets = descriptor.find("data_offsets");
    // A missing key is found as end(), which must not be dereferenced, so each test for it stands
    // before the type test.
    if (dtype == descriptor.end() || !dtype->is_string() || shape == descriptor.end() || !shape->is_array() ||
        offsets == descriptor.end() || !offsets->is_array() || offsets->size() != 2)
        return std::nullopt;
    SafetensorsFile::Entry entry;
    entry.dtype = dtype->get<std::string>();
    for (const auto &dimension : *shape) {
        // The upper bound makes the conversion to a signed dimension exact. A dimension of 0
        // passes.
        if (!isNonNegativeInteger(dimension) ||
            dimension.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        entry.shape.push_back(dimension.get<std::int64_t>());
    }
    if (!isNonNegativeInteger((*offsets)[0]) || !isNonNegativeInteger((*offsets)[1]))
        return std::nullopt;
    entry.begin = (*offsets)[0].get<std::uint64_t>();
    entry.end = (*offsets)[1].get<std::uint64_t>();
    // With begin <= end <= dataLength the subtraction in bytesOf cannot wrap and its slice stays
    // inside the data. Equal offsets pass and describe an empty tensor.
    if (entry.end < entry.begin || entry.end > dataLength)
        return std::nullopt;
    return entry;
}

std::string alignmentFailure(const std::string &name, std::size_t count, std::size_t size) {
    return "tensor '" + name + "': " + std::to_string(count) + " bytes not " + std::to_string(size) + "-aligned";
}

// Multiplies in place and returns false on overflow, which a plain signed multiplication would
// leave undefined. The product then holds a wrapped value, so callers must give it up.
bool multiplyChecked(std::int64_t &product, std::int64_t factor) {
    return !__builtin_mul_overflow(product, factor, &product);
}

// The header length the first 8 bytes give, checked against a file of `fileSize` bytes.
std::uint64_t checkedHeaderLength(std::string_view bytes, std::uint64_t fileSize, const std::string &file) {
    // Tested first because the subtraction below is unsigned: for a 5-byte file, fileSize - 8
    // would wrap to a huge limit.
    if (fileSize < 8 || bytes.size() < 8)
        throw ChatterboxError::malformedAsset(file + ": truncated header");
    const std::uint64_t headerLength = littleEndian64(bytes);
    // A 108-byte file takes a header of up to 100 bytes, which leaves 0 bytes of data. Taking 8
    // from the file size, not adding it to the length, keeps a huge length from overflowing the
    // test.
    if (headerLength > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
        headerLength > fileSize - 8)
        throw ChatterboxError::malformedAsset(file + ": bad JSON header");
    return headerLength;
}

// Every descriptor of the header that follows the length, checked against the data area that starts
// after it and ends with the file.
std::map<std::string, SafetensorsFile::Entry> readEntries(std::string_view bytes, std::uint64_t headerLength,
                                                          std::uint64_t fileSize, const std::string &file) {
    nlohmann::json header;
    try {
        header =
            ::platform::parseJson(bytes.substr(8, headerLength), ::platform::JsonLimits{}.maxDepth, "the JSON header");
    } catch (const ::platform::JsonReadError &error) {
        // Rethrown as the error type the other header failures use, with the file name in front.
        throw ChatterboxError::malformedAsset(file + ": " + error.what());
    }
    if (!header.is_object())
        throw ChatterboxError::malformedAsset(file + ": bad JSON header");
    // Cannot wrap, since checkedHeaderLength has held the length to fileSize - 8: a 1000-byte file
    // with a 200-byte header has 792 bytes of data.
    const std::uint64_t dataLength = fileSize - 8 - headerLength;
    std::map<std::string, SafetensorsFile::Entry> entries;
    for (const auto &[name, descriptor] : header.items()) {
        // The format reserves this key for free-form metadata; it describes no tensor and would
        // fail readEntry.
        if (name == "__metadata__")
            continue;
        auto entry = readEntry(descriptor, dataLength);
        if (!entry)
            throw ChatterboxError::malformedAsset(file + ": entry " + name);
        entries.emplace(name, std::move(*entry));
    }
    return entries;
}

// Weights of any size are mapped, not read: what comes here is what cannot be mapped (an empty file, a
// FIFO, a device), for the reader to refuse or hand back empty.
std::string readUnmapped(const std::filesystem::path &file) {
    return AssetFileReader::readAll(file, std::numeric_limits<std::uint64_t>::max());
}

} // namespace

// Members are initialised in the order of their declaration, so file_ must stay declared before
// data_, which is a view of its bytes. Copies of this object share the mapping, so their views
// stay valid too.
SafetensorsFile::SafetensorsFile(const std::filesystem::path &url)
    : file_(std::make_shared<const platform::MappedFile>(url, &readUnmapped, true)), data_(file_->bytes()) {
    const std::string file = url.filename().string();
    const std::uint64_t headerLength = checkedHeaderLength(data_, data_.size(), file);
    entries_ = readEntries(data_, headerLength, data_.size(), file);
    // Descriptor offsets count from here, past the length bytes and the header: a 200-byte header
    // puts the data at 208.
    dataStart_ = headerLength + 8;
}

// Reads the head twice, because the size of the second read is known only from the 8 bytes of the
// first.
std::map<std::string, SafetensorsFile::Entry> SafetensorsFile::readHeader(const std::filesystem::path &url) {
    const std::string file = url.filename().string();
    const auto lengthBytes = AssetFileReader::readHead(url, 8);
    const std::uint64_t headerLength = checkedHeaderLength(lengthBytes.bytes, lengthBytes.size, file);
    const auto head = AssetFileReader::readHead(url, 8 + headerLength);
    // A size that differs between the reads means the file changed, and the length was checked
    // against the old size.
    if (head.size != lengthBytes.size || head.bytes.size() != 8 + headerLength)
        throw ChatterboxError::malformedAsset(file + ": truncated header");
    return readEntries(head.bytes, headerLength, head.size, file);
}

// The reference points into entries_, so it must not outlive this object.
const SafetensorsFile::Entry &SafetensorsFile::entry(const std::string &name) const {
    const auto found = entries_.find(name);
    if (found == entries_.end())
        throw ChatterboxError::malformedAsset("missing tensor '" + name + "'");
    return found->second;
}

// Takes an entry of this same file: its range was checked against this data area and no other.
std::string_view SafetensorsFile::bytesOf(const Entry &entry) const {
    return data_.substr(dataStart_ + entry.begin, entry.end - entry.begin);
}

std::vector<float> SafetensorsFile::floatValues(const std::string &name) const {
    const Entry &tensor = entry(name);
    const auto bytes = bytesOf(tensor);
    // Every dtype but F32 is measured as 2 bytes here; those that are not F16 are refused further
    // down.
    const std::size_t elementSize = tensor.dtype == "F32" ? 4 : 2;
    if (bytes.size() % elementSize != 0)
        throw ChatterboxError::malformedAsset(alignmentFailure(name, bytes.size(), elementSize));
    if (tensor.dtype == "F32") {
        std::vector<float> values(bytes.size() / 4);
        // Copied because the tensor may start at an address that is not aligned for float. The
        // bytes are taken as stored, little-endian, so the host must use that order.
        std::memcpy(values.data(), bytes.data(), bytes.size());
        return values;
    }
    if (tensor.dtype != "F16")
        throw ChatterboxError::malformedAsset("tensor '" + name + "': unsupported dtype " + tensor.dtype);
    std::vector<float> values(bytes.size() / 2);
    // An odd header length can put the data at an odd address, and only an even one may be read in
    // place as uint16_t.
    if (reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(std::uint16_t) == 0) {
        platform::ml::halfToFloat(reinterpret_cast<const std::uint16_t *>(bytes.data()), values.data(), values.size());
        return values;
    }
    // Unaligned halves go through a small aligned buffer.
    constexpr std::size_t chunk = 4096;
    std::uint16_t halves[chunk];
    // The last pass takes what is left: 10000 values go as 4096, 4096 and 1808.
    for (std::size_t done = 0; done < values.size(); done += chunk) {
        const std::size_t count = std::min(chunk, values.size() - done);
        std::memcpy(halves, bytes.data() + 2 * done, 2 * count);
        platform::ml::halfToFloat(halves, values.data() + done, count);
    }
    return values;
}

// Shape [2, 3, 4] gives 6 rows of 4 columns, and [5] gives 1 row of 5.
ChatterboxTables::Table SafetensorsFile::table(const std::string &name) const {
    const Entry &tensor = entry(name);
    std::int64_t rows = 1;
    const std::int64_t cols = tensor.shape.empty() ? 1 : tensor.shape.back();
    // Written as i + 1 < size because size - 1 would wrap for the empty shape of a scalar.
    for (std::size_t i = 0; i + 1 < tensor.shape.size(); ++i)
        if (!multiplyChecked(rows, tensor.shape[i]))
            throw ChatterboxError::malformedAsset("tensor '" + name + "': shape overflow");
    std::int64_t count = rows;
    if (!multiplyChecked(count, cols))
        throw ChatterboxError::malformedAsset("tensor '" + name + "': shape overflow");
    auto values = floatValues(name);
    // Indexing by r * cols + c relies on this match. Shape [2, 3] over 20 bytes of F32 gives 5
    // values for 6 places and is refused.
    if (static_cast<std::uint64_t>(count) != values.size())
        throw ChatterboxError::malformedAsset("tensor '" + name + "' shape/data mismatch");
    return {rows, cols, std::move(values)};
}

std::vector<std::int32_t> SafetensorsFile::int32Values(const std::string &name) const {
    const Entry &tensor = entry(name);
    // Other integer types are refused rather than narrowed, so no value can change on the way.
    if (tensor.dtype != "I32")
        throw ChatterboxError::malformedAsset("tensor '" + name + "': expected I32, got " + tensor.dtype);
    const auto bytes = bytesOf(tensor);
    if (bytes.size() % 4 != 0)
        throw ChatterboxError::malformedAsset(alignmentFailure(name, bytes.size(), 4));
    std::vector<std::int32_t> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.data(), bytes.size());
    return values;
}

} // namespace sonvale
