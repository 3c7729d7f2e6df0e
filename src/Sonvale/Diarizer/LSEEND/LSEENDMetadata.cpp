/*
 * Turns the model's JSON description into a range-checked struct and back. decode() folds each key
 * to camelCase, reads every field through readInt() or as a number, and runs validate() before it
 * returns, so a value it hands out can be divided by nHeads and used to size arrays without
 * further checks. A struct that is filled in by hand has not passed validate(). encode() writes
 * the camelCase keys, which decode() reads back unchanged.
 */
#include "Sonvale/Diarizer/LSEEND/LSEENDMetadata.hpp"

#include "Sonvale/Diarizer/LSEEND/LSEENDError.hpp"
#include "Sonvale/Shared/KeyedJson.hpp"
#include "platform/core/JsonReader.hpp"

#include <cctype>
#include <cmath>
#include <nlohmann/json.hpp>

namespace sonvale {

namespace {

// Far beyond any published model, small enough that no state array or chunk overflows or exhausts memory.
constexpr std::int64_t kMaxDimension = 1 << 16;
// Counts elements, not bytes: 2^28 floats take 1 GiB.
constexpr std::int64_t kMaxArrayElements = std::int64_t{1} << 28;

// "enc_n_layers" -> "encNLayers"; a key without underscores stays as it is.
std::string camelCase(const std::string &key) {
    std::string result;
    bool upperNext = false;
    for (const char c : key) {
        if (c == '_') {
            // Leading underscores vanish without raising the next letter, and a run of them counts
            // as one: "_n__mels" gives "nMels".
            upperNext = !result.empty();
            continue;
        }
        // The cast matters because std::toupper is undefined for negative char values, which
        // non-ASCII key bytes can be.
        result += upperNext ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upperNext = false;
    }
    return result;
}

[[noreturn]] void invalid(const char *field) {
    throw LSEENDError::initializationFailed(std::string("Invalid model metadata: ") + field);
}

// Checks the 64-bit value before narrowing it, so a huge number is reported under its key and
// cannot wrap into a plausible int. Negative values within the limit pass here and are left to
// validate(). The limit also keeps int expressions such as 2 * contextSize + 1 from overflowing.
int readInt(const nlohmann::json &object, const char *key) {
    const std::int64_t value = keyed_json::integer(object, key);
    if (value < -kMaxDimension || value > kMaxDimension)
        invalid(key);
    return static_cast<int>(value);
}

void requirePositive(int value, const char *field) {
    if (value < 1)
        invalid(field);
}

// Saturating product: it stops at the first partial result above the limit and returns the limit
// plus one, so callers need only compare. The running total is at most 2^28 before each
// multiplication and the largest factor, melFrames(), is near 2^32, so 64 bits suffice. A zero
// factor gives zero, which lets a convDelay of 0 through.
std::int64_t product(std::initializer_list<std::int64_t> sizes) {
    std::int64_t total = 1;
    for (const auto size : sizes) {
        total *= size;
        if (total > kMaxArrayElements)
            return kMaxArrayElements + 1;
    }
    return total;
}

// The order matters: signs are checked first, because the divisions and size products further down
// rely on positive divisors and non-negative factors. Each failure throws with the name of the
// field at which the check stopped.
void validate(const LSEENDMetadata &m) {
    requirePositive(m.chunkSize, "chunkSize");
    if (!std::isfinite(m.frameDurationSeconds) || m.frameDurationSeconds <= 0.0f)
        invalid("frameDurationSeconds");
    requirePositive(m.maxSpeakers, "maxSpeakers");
    requirePositive(m.sampleRate, "sampleRate");
    requirePositive(m.maxNspks, "maxNspks");
    requirePositive(m.hopLength, "hopLength");
    requirePositive(m.winLength, "winLength");
    requirePositive(m.nMels, "nMels");
    // The 2 * contextSize + 1 mel frames around an output frame must span at least one subsampling
    // step. With subsampling 10, a context of 4 gives 9 and is rejected, while 5 gives 11 and
    // passes.
    if (m.contextSize < 0 || 2 * m.contextSize + 1 < m.subsampling)
        invalid("contextSize");
    requirePositive(m.subsampling, "subsampling");
    if (m.convDelay < 0)
        invalid("convDelay");
    requirePositive(m.nUnits, "nUnits");
    requirePositive(m.nHeads, "nHeads");
    if (m.nUnits % m.nHeads != 0)
        invalid("nHeads");
    requirePositive(m.encNLayers, "encNLayers");
    requirePositive(m.decNLayers, "decNLayers");
    requirePositive(m.convKernelSize, "convKernelSize");

    // headDim() divides by nHeads, so this must stay below the nHeads checks. Since the heads
    // divide the units evenly, the result is at least 1.
    const std::int64_t head = m.headDim();
    if (product({m.chunkSize, m.subsampling, m.hopLength}) > kMaxArrayElements)
        invalid("chunkSize");
    if (product({m.melFrames(), m.nMels}) > kMaxArrayElements)
        invalid("nMels");
    if (product({m.chunkSize, m.maxSpeakers}) > kMaxArrayElements)
        invalid("maxSpeakers");
    // These products follow the array shapes that the LSEENDState constructor allocates, as do the
    // two checks after them. A change to a shape there needs the same change here.
    if (product({m.encNLayers, m.nHeads, head, head}) > kMaxArrayElements ||
        product({m.encNLayers, m.convKernelSize, m.nUnits}) > kMaxArrayElements)
        invalid("encNLayers");
    if (product({m.decNLayers, m.maxNspks, m.nHeads, head, head}) > kMaxArrayElements)
        invalid("decNLayers");
    if (product({m.nUnits, 2, m.convDelay}) > kMaxArrayElements)
        invalid("convDelay");
}

} // namespace

// With chunkSize 10, subsampling 10 and contextSize 7 this is 9 * 10 + 14 + 1 = 105. The cast
// comes before the multiplication because 65535 * 65536 would overflow an int.
std::int64_t LSEENDMetadata::melFrames() const {
    return static_cast<std::int64_t>(chunkSize - 1) * subsampling + 2 * static_cast<std::int64_t>(contextSize) + 1;
}

// A window of 400 gives 512, and 512 stays 512. The doubling cannot overflow for decoded metadata,
// whose window is at most 65536.
int LSEENDMetadata::nFFT() const {
    int size = 1;
    while (size < winLength)
        size *= 2;
    return size;
}

LSEENDMetadata LSEENDMetadata::decode(const std::string &json) {
    const nlohmann::json parsed = ::platform::parseJsonText(json);
    // items() also iterates over arrays, using the indexes as keys, so without this check an array
    // would be reported as a missing key instead of a wrong type.
    if (!parsed.is_object())
        throw nlohmann::json::type_error::create(
            302, std::string("metadata must be an object, not ") + parsed.type_name(), &parsed);
    // When both spellings of a key are present, the snake_case one wins: the parsed object
    // iterates in sorted order, '_' sorts after the capital letters, and the later assignment
    // replaces the earlier. Keys that no field uses are copied but never read.
    nlohmann::json object = nlohmann::json::object();
    for (const auto &[key, value] : parsed.items())
        object[camelCase(key)] = value;

    LSEENDMetadata m;
    m.chunkSize = readInt(object, "chunkSize");
    const double frameDuration = keyed_json::number(object, "frameDurationSeconds");
    // validate() sees the narrowed float, so a positive duration too small for a float becomes
    // zero and is rejected.
    m.frameDurationSeconds = static_cast<float>(frameDuration);
    m.maxSpeakers = readInt(object, "maxSpeakers");
    m.sampleRate = readInt(object, "sampleRate");
    m.maxNspks = readInt(object, "maxNspks");
    m.hopLength = readInt(object, "hopLength");
    m.winLength = readInt(object, "winLength");
    m.nMels = readInt(object, "nMels");
    m.contextSize = readInt(object, "contextSize");
    m.subsampling = readInt(object, "subsampling");
    m.convDelay = readInt(object, "convDelay");
    m.nUnits = readInt(object, "nUnits");
    m.nHeads = readInt(object, "nHeads");
    m.encNLayers = readInt(object, "encNLayers");
    m.decNLayers = readInt(object, "decNLayers");
    m.convKernelSize = readInt(object, "convKernelSize");
    // Runs only once every field is set, because several checks combine fields.
    validate(m);
    return m;
}

// Does not validate, so a struct filled in by hand can produce text that decode() rejects. The
// duration widens exactly to JSON's double, and decode() narrows it back to the same float.
std::string LSEENDMetadata::encode() const {
    const nlohmann::json object{{"chunkSize", chunkSize},     {"frameDurationSeconds", frameDurationSeconds},
                                {"maxSpeakers", maxSpeakers}, {"sampleRate", sampleRate},
                                {"maxNspks", maxNspks},       {"hopLength", hopLength},
                                {"winLength", winLength},     {"nMels", nMels},
                                {"contextSize", contextSize}, {"subsampling", subsampling},
                                {"convDelay", convDelay},     {"nUnits", nUnits},
                                {"nHeads", nHeads},           {"encNLayers", encNLayers},
                                {"decNLayers", decNLayers},   {"convKernelSize", convKernelSize}};
    return object.dump();
}

} // namespace sonvale
