/*
 * Reads and writes the protobuf wire format, in which a message is a run of keys, each followed by
 * a value. On the reading side, a caller loops on `next()`, which decodes one field and keeps its
 * number, wire type and value; the accessors then hand out that value if its wire type matches.
 * State lasts only until the following `next()`, so a field must be consumed before advancing. On
 * the writing side, calls append to one buffer in call order and return the writer for chaining.
 * Malformed input throws `MLModelError`.
 */
#include "platform/ml/package/ProtoWire.hpp"

#include "platform/ml/MLModelError.hpp"

#include <cstring>

namespace sonvale::platform::ml::proto {

namespace {

[[noreturn]] void malformed(const std::string &what) {
    throw MLModelError(MLModelErrorCode::io, "the model file is malformed: " + what);
}

// Each byte carries seven bits, lowest group first, and a set high bit means another byte follows:
// 0xAC 0x02 gives 44 + (2 << 7) = 300. `at` ends just past the number, never beyond the end of the
// input.
std::uint64_t readVarint(std::string_view bytes, std::size_t &at) {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (at >= bytes.size())
            malformed("a number runs past the end");
        const auto byte = static_cast<unsigned char>(bytes[at++]);
        value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0)
            return value;
    }
    malformed("a number is longer than ten bytes");
}

// Does no bounds check, so callers must first prove that enough bytes remain. Copying avoids an
// unaligned read, since a value can start at any offset.
template <typename T> T readFixed(std::string_view bytes, std::size_t at) {
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

} // namespace

bool Reader::next() {
    if (at_ >= bytes_.size())
        return false;
    const std::uint64_t key = readVarint(bytes_, at_);
    field_ = static_cast<int>(key >> 3);
    // The range test uses the full 64-bit number because the cast to `int` could turn a huge one
    // into a plausible small field.
    if (field_ <= 0 || (key >> 3) > 0x1fffffff)
        malformed("field number " + std::to_string(key >> 3));
    wire_ = static_cast<WireType>(key & 7);
    switch (wire_) {
    case WireType::varint:
        scalar_ = readVarint(bytes_, at_);
        break;
    case WireType::fixed64:
    case WireType::fixed32: {
        const std::size_t size = wire_ == WireType::fixed64 ? 8 : 4;
        if (bytes_.size() - at_ < size)
            malformed("a fixed-size value runs past the end");
        scalar_ = size == 8 ? readFixed<std::uint64_t>(bytes_, at_) : readFixed<std::uint32_t>(bytes_, at_);
        at_ += size;
        break;
    }
    case WireType::bytes: {
        const std::uint64_t size = readVarint(bytes_, at_);
        // Comparing with the remaining length, rather than adding `size` to `at_`, keeps a huge
        // declared size from wrapping around and passing.
        if (size > bytes_.size() - at_)
            malformed("a field of " + std::to_string(size) + " bytes runs past the end");
        payload_ = bytes_.substr(at_, static_cast<std::size_t>(size));
        at_ += static_cast<std::size_t>(size);
        break;
    }
    default:
        malformed("wire type " + std::to_string(key & 7) + " of field " + std::to_string(field_));
    }
    return true;
}

std::uint64_t Reader::varint() const {
    if (wire_ != WireType::varint)
        malformed("field " + std::to_string(field_) + " is not a number");
    return scalar_;
}

std::string_view Reader::bytes() const {
    if (wire_ != WireType::bytes)
        malformed("field " + std::to_string(field_) + " is not a byte string");
    return payload_;
}

std::uint32_t Reader::fixed32() const {
    if (wire_ != WireType::fixed32)
        malformed("field " + std::to_string(field_) + " is not a 32-bit value");
    return static_cast<std::uint32_t>(scalar_);
}

std::uint64_t Reader::fixed64() const {
    if (wire_ != WireType::fixed64)
        malformed("field " + std::to_string(field_) + " is not a 64-bit value");
    return scalar_;
}

// A repeated field may arrive as one number per key or packed into one byte string, so both forms
// append and a caller can use this for every occurrence. Any other wire type throws through
// `bytes()`.
void Reader::appendVarints(std::vector<std::int64_t> &values) const {
    if (wire_ == WireType::varint) {
        values.push_back(static_cast<std::int64_t>(scalar_));
        return;
    }
    const std::string_view packed = bytes();
    for (std::size_t at = 0; at < packed.size();)
        values.push_back(static_cast<std::int64_t>(readVarint(packed, at)));
}

void Reader::appendFloats(std::vector<float> &values) const {
    if (wire_ == WireType::fixed32) {
        const auto bits = static_cast<std::uint32_t>(scalar_);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        values.push_back(value);
        return;
    }
    const std::string_view packed = bytes();
    // A whole number of elements keeps each unchecked `readFixed` below in range; an empty payload
    // appends nothing.
    if (packed.size() % 4 != 0)
        malformed("packed floats of " + std::to_string(packed.size()) + " bytes");
    for (std::size_t at = 0; at < packed.size(); at += 4)
        values.push_back(readFixed<float>(packed, at));
}

void Reader::appendDoubles(std::vector<double> &values) const {
    if (wire_ == WireType::fixed64) {
        double value;
        std::memcpy(&value, &scalar_, sizeof value);
        values.push_back(value);
        return;
    }
    const std::string_view packed = bytes();
    if (packed.size() % 8 != 0)
        malformed("packed doubles of " + std::to_string(packed.size()) + " bytes");
    for (std::size_t at = 0; at < packed.size(); at += 8)
        values.push_back(readFixed<double>(packed, at));
}

// Emits the low seven bits first, so 300 becomes 0xAC 0x02. Zero still takes one byte, and a
// negative value cast to unsigned takes ten.
void Writer::raw(std::uint64_t value) {
    while (value >= 0x80) {
        data_.push_back(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    data_.push_back(static_cast<char>(value));
}

void Writer::tag(int field, WireType type) {
    // The low three bits hold the wire type, so field numbers from 16 up need a key of at least
    // two bytes.
    raw((static_cast<std::uint64_t>(field) << 3) | static_cast<std::uint64_t>(type));
}

Writer &Writer::varint(int field, std::uint64_t value) {
    tag(field, WireType::varint);
    raw(value);
    return *this;
}

Writer &Writer::bytes(int field, std::string_view value) {
    tag(field, WireType::bytes);
    raw(value.size());
    data_.append(value);
    return *this;
}

Writer &Writer::float32(int field, float value) {
    tag(field, WireType::fixed32);
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int byte = 0; byte < 4; ++byte)
        data_.push_back(static_cast<char>((bits >> (8 * byte)) & 0xff));
    return *this;
}

Writer &Writer::packedVarints(int field, const std::vector<std::int64_t> &values) {
    // The length precedes the payload and varints vary in size, so the numbers are encoded into a
    // scratch writer first. An empty vector still writes a key and a zero length.
    Writer packed;
    for (auto value : values)
        packed.raw(static_cast<std::uint64_t>(value));
    return bytes(field, packed.data_);
}

Writer &Writer::packedFloats(int field, const std::vector<float> &values) {
    return bytes(field, std::string_view(reinterpret_cast<const char *>(values.data()), values.size() * sizeof(float)));
}

Writer &Writer::packedDoubles(int field, const std::vector<double> &values) {
    return bytes(field,
                 std::string_view(reinterpret_cast<const char *>(values.data()), values.size() * sizeof(double)));
}

// Protobuf represents a map as a repeated message with the key in field 1 and the value in field
// 2, so call this once per pair with the same `field`.
Writer &Writer::mapEntry(int field, std::string_view key, const Writer &value) {
    Writer entry;
    entry.bytes(1, key).message(2, value);
    return message(field, entry);
}

} // namespace sonvale::platform::ml::proto
