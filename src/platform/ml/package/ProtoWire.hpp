#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sonvale::platform::ml::proto {

enum class WireType : std::uint8_t { varint = 0, fixed64 = 1, bytes = 2, fixed32 = 5 };

// Reads the protocol-buffer wire format field by field. Every length is checked against the bytes left,
// because a model file is untrusted input; a malformed message throws `MLModelError`.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    // Moves to the next field; false at the end of the message.
    bool next();
    int field() const noexcept { return field_; }
    WireType wireType() const noexcept { return wire_; }

    std::uint64_t varint() const;
    std::int64_t int64() const { return static_cast<std::int64_t>(varint()); }
    std::string_view bytes() const;
    std::string text() const { return std::string(bytes()); }
    std::uint32_t fixed32() const;
    std::uint64_t fixed64() const;

    // A repeated scalar field, packed or not: appends this field's values.
    void appendVarints(std::vector<std::int64_t> &values) const;
    void appendFloats(std::vector<float> &values) const;
    void appendDoubles(std::vector<double> &values) const;

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
    int field_ = 0;
    WireType wire_ = WireType::varint;
    std::uint64_t scalar_ = 0;
    std::string_view payload_;
};

// Writes the wire format; nested messages are written by value.
class Writer {
public:
    Writer &varint(int field, std::uint64_t value);
    Writer &bytes(int field, std::string_view value);
    // A single 32-bit float (wire type 5), little-endian.
    Writer &float32(int field, float value);
    Writer &message(int field, const Writer &nested) { return bytes(field, nested.data()); }
    Writer &packedVarints(int field, const std::vector<std::int64_t> &values);
    Writer &packedFloats(int field, const std::vector<float> &values);
    Writer &packedDoubles(int field, const std::vector<double> &values);
    // A map<string, V> entry: key 1, value 2.
    Writer &mapEntry(int field, std::string_view key, const Writer &value);

    const std::string &data() const noexcept { return data_; }

private:
    void tag(int field, WireType type);
    void raw(std::uint64_t value);

    std::string data_;
};

} // namespace sonvale::platform::ml::proto
