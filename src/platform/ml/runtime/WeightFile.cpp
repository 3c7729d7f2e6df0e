/*
 * Maps a weight file into memory and decodes blobs from it into tensors that hold their own copy
 * of the values. The constructor opens, sizes and maps the file and checks its header; the
 * destructor unmaps it. read() goes from a record offset to a 64-byte record, compares that record
 * with the declared type, then follows the record's own data offset and widens the stored elements
 * to float or int64. Rejections go through fail(), so a caller sees them as MLModelError with the
 * io code.
 */
#include "platform/ml/runtime/WeightFile.hpp"

#include "platform/ml/Float16.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/TensorLimits.hpp"

#include <bit>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sonvale::platform::ml {

using mil::DType;

namespace {

// Must equal the value ModelWriter::blob puts at the start of a record.
constexpr std::uint32_t kSentinel = 0xDEADBEEF;
// Both the file header and a blob record take this many bytes.
constexpr std::size_t kRecordSize = 64;

// Copies instead of casting the pointer, because offsets come from the file and may not be aligned
// for T. The bytes are taken in host order, so the host must be little-endian, and the caller must
// have checked that sizeof(T) bytes are there.
template <typename T> T readLittle(const unsigned char *at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Blob data-type codes of the weight file format.
std::optional<DType> blobType(std::uint32_t code) {
    switch (code) {
    case 1:
        return DType::fp16;
    case 2:
        return DType::fp32;
    case 3:
        return DType::uint8;
    case 4:
        return DType::int8;
    case 5:
        return DType::bf16;
    case 6:
        return DType::int16;
    case 7:
        return DType::uint16;
    case 8:
        return DType::int4;
    case 9:
        return DType::uint1;
    case 10:
        return DType::uint2;
    case 11:
        return DType::uint4;
    case 12:
        return DType::uint3;
    case 13:
        return DType::uint6;
    case 14:
        return DType::int32;
    case 15:
        return DType::uint32;
    default:
        // An unknown code gives no type, which read() rejects like a mismatch.
        return std::nullopt;
    }
}

// Elements are packed from the lowest bit of each byte upward and may straddle two bytes: with 3
// bits, element 2 takes bits 6 and 7 of byte 0 and bit 0 of byte 1. Going bit by bit handles every
// width alike and touches no byte beyond the element's last bit.
std::int64_t subByteElement(const unsigned char *data, std::int64_t index, int bits, bool isSigned) {
    const std::uint64_t firstBit = static_cast<std::uint64_t>(index) * static_cast<std::uint64_t>(bits);
    std::uint32_t value = 0;
    for (int b = 0; b < bits; ++b) {
        const std::uint64_t bit = firstBit + static_cast<std::uint64_t>(b);
        value |= static_cast<std::uint32_t>((data[bit / 8] >> (bit % 8)) & 1u) << b;
    }
    // Two's complement sign extension: a signed 4-bit 15 has its top bit set and becomes 15 - 16 =
    // -1.
    if (isSigned && (value & (1u << (bits - 1))))
        return static_cast<std::int64_t>(value) - (std::int64_t{1} << bits);
    return value;
}

} // namespace

WeightFile::WeightFile(const std::filesystem::path &path) : path_(path) {
    // Non-blocking so that a FIFO planted in a model folder cannot hang the load; it is refused below.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0)
        fail("cannot open the weight file");
    struct stat status {};
    // Asks the open descriptor, not the path, so the file checked is the file mapped.
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        fail("the weight file is not a regular file");
    }
    size_ = static_cast<std::size_t>(status.st_size);
    // mmap refuses a zero length. An empty file therefore leaves bytes_ null and is turned away by
    // the size check below, which has to come before the version is read.
    if (size_ > 0) {
        void *mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, descriptor, 0);
        if (mapped == MAP_FAILED) {
            ::close(descriptor);
            fail("cannot map the weight file");
        }
        // The mapping outlives the descriptor, so the descriptor can be closed right after.
        bytes_ = static_cast<const unsigned char *>(mapped);
    }
    ::close(descriptor);
    if (size_ < kRecordSize)
        fail("the weight file is shorter than its header");
    if (readLittle<std::uint32_t>(bytes_ + 4) != 2)
        fail("unsupported weight file version");
}

WeightFile::~WeightFile() {
    if (bytes_ != nullptr)
        ::munmap(const_cast<unsigned char *>(bytes_), size_);
}

void WeightFile::fail(const std::string &what) const {
    throw MLModelError(MLModelErrorCode::io, "weight file " + path_.filename().string() + ": " + what);
}

Tensor WeightFile::read(std::uint64_t offset, const mil::MilType &declared) const {
    const std::string where = " (blob at offset " + std::to_string(offset) + ")";
    if (!declared.isTensor() || declared.hasUnknownDims())
        fail("a stored tensor needs a fixed shape" + where);
    // The first test keeps the unsigned subtraction from wrapping; offset + kRecordSize could
    // overflow for a huge offset.
    if (offset > size_ || size_ - offset < kRecordSize)
        fail("blob record past the end of the file" + where);
    const unsigned char *record = bytes_ + offset;
    if (readLittle<std::uint32_t>(record) != kSentinel)
        fail("bad blob sentinel" + where);
    const auto stored = blobType(readLittle<std::uint32_t>(record + 4));
    if (!stored || *stored != declared.dtype) {
        fail(std::string("blob data type does not match the declared ") + mil::dtypeName(declared.dtype) + where);
    }
    const auto sizeInBytes = readLittle<std::uint64_t>(record + 8);
    const auto dataOffset = readLittle<std::uint64_t>(record + 16);
    const auto paddingBits = readLittle<std::uint64_t>(record + 24);
    // Same order as above: sizeInBytes is compared with what remains after dataOffset, never added
    // to it.
    if (dataOffset > size_ || sizeInBytes > size_ - dataOffset)
        fail("blob data past the end of the file" + where);

    std::int64_t count = 0;
    // Turns the size error into an MLModelError that names the file and the blob.
    try {
        count = checkedElementCount(declared.shape);
    } catch (const TensorSizeError &error) {
        fail(std::string("declared shape: ") + error.what() + where);
    }
    const int bits = mil::bitWidth(declared.dtype);
    const std::uint64_t neededBits = static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(bits);
    // Rounds up to whole bytes: 10 elements of 3 bits are 30 bits, (30 + 7) / 8 = 4 bytes.
    const std::uint64_t neededBytes = (neededBits + 7) / 8;
    const bool subByte = bits < 8;
    // The size must match exactly, since the loops below index by the declared count and not by
    // sizeInBytes.
    if (sizeInBytes != neededBytes || (subByte && paddingBits >= 8)) {
        fail("blob size " + std::to_string(sizeInBytes) + " does not match the declared " + declared.text() + where);
    }

    const unsigned char *data = bytes_ + dataOffset;
    const auto n = static_cast<std::size_t>(count);
    const DType type = declared.dtype;
    if (type == DType::fp16 || type == DType::bf16 || type == DType::fp32) {
        std::vector<float> values(n);
        for (std::size_t k = 0; k < n; ++k) {
            if (type == DType::fp32) {
                values[k] = readLittle<float>(data + 4 * k);
            } else if (type == DType::fp16) {
                values[k] = halfToFloat(readLittle<std::uint16_t>(data + 2 * k));
            } else {
                // A bf16 is the upper half of an fp32, so 0x3F80 becomes 0x3F800000, which is 1.0.
                values[k] =
                    std::bit_cast<float>(static_cast<std::uint32_t>(readLittle<std::uint16_t>(data + 2 * k)) << 16);
            }
        }
        return Tensor::floats(type, declared.shape, std::move(values));
    }
    std::vector<std::int64_t> values(n);
    for (std::size_t k = 0; k < n; ++k) {
        switch (type) {
        case DType::uint8:
            values[k] = data[k];
            break;
        case DType::int8:
            values[k] = static_cast<std::int8_t>(data[k]);
            break;
        case DType::int16:
            values[k] = readLittle<std::int16_t>(data + 2 * k);
            break;
        case DType::uint16:
            values[k] = readLittle<std::uint16_t>(data + 2 * k);
            break;
        case DType::int32:
            values[k] = readLittle<std::int32_t>(data + 4 * k);
            break;
        case DType::uint32:
            values[k] = readLittle<std::uint32_t>(data + 4 * k);
            break;
        default:
            // Only the sub-byte types get here: blobType admits no others beyond the cases above
            // and the float types already returned. Of these, int4 alone is signed.
            values[k] = subByteElement(data, static_cast<std::int64_t>(k), bits, type == DType::int4);
            break;
        }
    }
    return Tensor::ints(type, declared.shape, std::move(values));
}

} // namespace sonvale::platform::ml
