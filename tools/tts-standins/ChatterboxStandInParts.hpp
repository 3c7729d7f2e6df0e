#pragma once

#include "tts-standins/StandInNetwork.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The pieces the multilingual and the Nano Chatterbox stand-ins have in common: the same voice file, the
// same flow and vocoder designs, and the same key and value cache handling of the real-size decoders.
namespace sonvale::ttsstandins::chatterbox {

// Rows of a `width`-wide table: every value of row r is (r mod 97) / 97 - 0.5, small and distinct enough to
// be seen.
std::vector<float> tableRows(std::int64_t count, std::int64_t width);

// A voice of `condRows` conditioning rows, `promptTokens` prompt tokens 500, 501, ..., their mel frames and a
// speaker embedding.
void writeVoice(const std::filesystem::path &file, std::int64_t width, std::int64_t condRows,
                std::int64_t promptTokens);

// A flow model returning half its noise as the mel spectrogram.
void writeHalfNoiseFlow(const std::filesystem::path &bundle, std::int64_t tokens, std::int64_t frames);

// A vocoder playing a sine tone of `toneHz` across its whole bucket of 480 samples a frame.
void writeToneVocoder(const std::filesystem::path &bundle, std::int64_t frames, double toneHz, double amplitude);

// [1, 1, scores] scores named `name` with 1000 at the token held in the one-element float `token`, 0
// elsewhere.
void certainToken(platform::ml::writer::ModelWriter &model, const std::string &token, std::int64_t scores,
                  const std::string &name);

// Declares a decoder's key and value cache states "kv_k_<layer>" and "kv_v_<layer>" in half precision.
void declareDecodeStates(platform::ml::writer::ModelWriter &model, std::int64_t layers,
                         const platform::ml::writer::Dims &layerCache);

// The stand-in decoders' start: declares the cache states, reads the prefix length
// the prefill left in "kv_k_0" as "prefix", the fed position as "position" and their difference as "step".
void readStandInPrefix(platform::ml::writer::ModelWriter &model, std::int64_t layers,
                       const platform::ml::writer::Dims &layerCache);

// The stand-in decoders' choice after `readStandInPrefix`, as certain scores `name`: token `first` + the
// value of `counter` ("position" or "step") while the position is below `stopFrom` and a prefix was seeded,
// `stopToken` after.
void speakUntilStop(platform::ml::writer::ModelWriter &model, const std::string &counter, std::int64_t first,
                    std::int64_t stopFrom, std::int64_t stopToken, std::int64_t scores, const std::string &name);

// ---- Random weights of the real sizes

// The constant "causal" [1, 1, window, window]: 0 on and below the diagonal, -1e4 above.
void addCausalMask(platform::ml::writer::ModelWriter &model, std::int64_t window);

// Rows [batch, heads, window, headWidth] padded to the `layerCache` positions.
std::string padToCache(Network &net, const std::string &rows, std::int64_t window,
                       const platform::ml::writer::Dims &layerCache);

// The layers' caches stacked to `cache` and written in half precision as the output `name`.
void stackCaches(Network &net, const std::vector<std::string> &layers, const std::string &name,
                 const platform::ml::writer::Dims &cache);

// A prefill's layers: `layers` attention layers of `shape` over the whole window under "causal", each
// layer's keys and values padded to `layerCache` and stacked to `cache` as the outputs "kv_k" and "kv_v".
// Returns the rows of the window's last position ([batch, 1, width]), which stand for the prefix's last.
std::string prefillLayers(Network &net, std::string x, std::int64_t layers, const Network::AttentionShape &shape,
                          const platform::ml::writer::Dims &layerCache, const platform::ml::writer::Dims &cache);

// Where a decoder writes the fed position's cache rows and which keys it sees.
struct DecodePosition {
    std::string begin;    // [0, 0, cur_len, 0]
    std::string end;      // begin + [batch, heads, 1, headWidth]
    std::string position; // cur_len as a float
    std::string mask;     // [1, 1, 1, context]: 0 for the keys up to the position, -1e4 after
};
DecodePosition decodePosition(Network &net, std::int64_t batch, std::int64_t heads, std::int64_t headWidth,
                              std::int64_t context);

// Writes the fresh key and value rows of `layer` into the states at `at` and returns the whole caches.
Network::Projected updateDecodeCaches(Network &net, const Network::Projected &fresh, std::int64_t layer,
                                      const platform::ml::writer::Dims &freshRows,
                                      const platform::ml::writer::Dims &layerCache, const DecodePosition &at);

// Sizes of the real-size flow and vocoder.
struct FlowSize {
    std::int64_t tokens;
    std::int64_t frames;
    std::int64_t width;
    std::int64_t steps;
};
// A flow of `steps` Euler steps of a two-block network over the mel bucket; returns its FLOPs.
double writeRealFlow(const std::filesystem::path &bundle, const FlowSize &size, unsigned seed);
// A three-layer network per mel frame projecting to its 480 samples, plus a trace of noise; returns its FLOPs.
double writeRealVocoder(const std::filesystem::path &bundle, std::int64_t frames, std::int64_t width, unsigned seed);

} // namespace sonvale::ttsstandins::chatterbox
