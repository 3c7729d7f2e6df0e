/*
 * Reads the sizes that shape the latent and the audio from JSON and writes them back. decode
 * parses the text, fetches the two sections and passes each number through positiveInteger, so a
 * configuration it returns holds integers from 1 up to a fixed bound. encode uses the same keys,
 * so decode can read its output while the values keep to those bounds; defaults takes the
 * constants without that check.
 */
#include "Sonvale/TTS/Supertonic3/Supertonic3Config.hpp"

#include "Sonvale/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "Sonvale/TTS/Supertonic3/Supertonic3JsonMember.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <stdexcept>

namespace sonvale {
namespace {

using nlohmann::json;

// Bounds that keep every size derived from the configuration small: rates up to 192 kHz, chunks,
// factors and latent widths up to 4096.
constexpr double largestSampleRate = 192000;
constexpr double largestSize = 4096;

int positiveInteger(const json &object, const char *key, const std::string &where, double largest) {
    const json &value = supertonic3JsonMember(object, key, where);
    if (!value.is_number())
        throw std::runtime_error("\"" + std::string(key) + "\" in " + where + " is not a number");
    const double number = value.get<double>();
    // A whole number written as a float, such as 512.0, is accepted; 512.5 is refused.
    if (value.is_number_float() && std::trunc(number) != number)
        throw std::runtime_error("\"" + std::string(key) + "\" in " + where + " is not an integer");
    // Checked on the double, before the cast, because converting a double outside the range of int
    // is undefined.
    if (!(number >= 1 && number <= largest))
        throw std::runtime_error("\"" + std::string(key) + "\" in " + where + " is out of range");
    return static_cast<int>(number);
}

} // namespace

Supertonic3Config Supertonic3Config::defaults() {
    return {{Supertonic3Constants::sampleRate, Supertonic3Constants::baseChunkSize},
            {Supertonic3Constants::chunkCompressFactor, Supertonic3Constants::latentDim}};
}

Supertonic3Config Supertonic3Config::decode(std::string_view text) {
    json root;
    // Parse errors leave as std::runtime_error, the type positiveInteger throws, so callers need
    // not know the JSON library's exceptions.
    try {
        root = json::parse(text);
    } catch (const json::exception &error) {
        throw std::runtime_error(error.what());
    }
    const json &ae = supertonic3JsonMember(root, "ae", "the configuration");
    const json &ttl = supertonic3JsonMember(root, "ttl", "the configuration");
    Supertonic3Config config;
    config.ae.sampleRate = positiveInteger(ae, "sample_rate", "\"ae\"", largestSampleRate);
    config.ae.baseChunkSize = positiveInteger(ae, "base_chunk_size", "\"ae\"", largestSize);
    config.ttl.chunkCompressFactor = positiveInteger(ttl, "chunk_compress_factor", "\"ttl\"", largestSize);
    config.ttl.latentDim = positiveInteger(ttl, "latent_dim", "\"ttl\"", largestSize);
    return config;
}

std::string Supertonic3Config::encode() const {
    const json root{{"ae", {{"sample_rate", ae.sampleRate}, {"base_chunk_size", ae.baseChunkSize}}},
                    {"ttl", {{"chunk_compress_factor", ttl.chunkCompressFactor}, {"latent_dim", ttl.latentDim}}}};
    // Without an indent argument, dump writes everything on one compact line.
    return root.dump();
}

} // namespace sonvale
