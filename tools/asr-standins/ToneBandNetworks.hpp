#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sonvale::platform::ml::writer {
class ModelWriter;
}

// Network pieces the streaming transducer stand-ins share: an encoder that finds the tone words in
// log-mel features, and a joint that turns band levels and the previous token into decisions.
namespace sonvale::standins::asr {

// From `melInput` Float32 [1, 128, melFrames] (the package's log-mel features) to `output` Float32
// [1, hidden, T]: for each encoder frame the levels of the word bands (≈ 1 while a word sounds, ≈ 0
// otherwise) at the mel frame `middles[t]`, on the words' slots; with `nearTie`, the near-tie tone's
// level too, on its slot.
void addToneBandFrames(platform::ml::writer::ModelWriter &model, const std::string &melInput, std::int64_t melFrames,
                       const std::vector<std::int64_t> &middles, std::int64_t hidden, const std::string &output,
                       bool nearTie = false);

// The same levels from features that were normalized per mel bin over the first `melLength` (Int32 [1])
// frames (each bin's mean 0 and deviation 1): a word is heard where its own bin stands well above the
// bin's quietest real frame. Such features keep no absolute level, so every bin that varies at all
// looks alike; the words must be spoken softly (kNormalizedSpeechAmplitude), where a word raises its own
// bins and no other word's bin by a representable amount.
inline constexpr float kNormalizedSpeechAmplitude = 1e-5F;
void addNormalizedToneBandFrames(platform::ml::writer::ModelWriter &model, const std::string &melInput,
                                 const std::string &melLength, std::int64_t melFrames,
                                 const std::vector<std::int64_t> &middles, std::int64_t hidden,
                                 const std::string &output);

// Scores Float32 [rows, classes] from `encoder` [rows, hidden] (one frame per row) and `decoder` [1, 640]
// (the stand-in prediction network's output): a sounding word's token when it differs from the previous
// token, else the blank; with `eouId`, that token on a silent frame right after a word (one row only);
// with `nearTie`, the near-tie tone's two tokens, the runner-up kNearTieMargin below; with `latch`, the
// blank on every frame while the decoder's kLatchChannel is set.
void addToneWordJointScores(platform::ml::writer::ModelWriter &model, const std::string &encoder,
                            const std::string &decoder, std::int64_t hidden, std::int64_t classes, std::int64_t blankId,
                            std::optional<std::int64_t> eouId, const std::string &scores, bool nearTie = false,
                            std::int64_t rows = 1, bool latch = false);

} // namespace sonvale::standins::asr
