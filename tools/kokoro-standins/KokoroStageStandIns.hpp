#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sonvale::platform::ml::writer {
class ModelWriter;
}

// The seven stage models of the staged Kokoro chain as small stand-ins with the real feature names,
// element types and flexible [1, T] inputs. Each input id has a chosen length in frames, pitch and
// loudness; the chain turns a sequence of ids into a sine at each id's pitch, scaled by its loudness,
// 600 samples per frame.
namespace sonvale::kokorostandins {

struct PhonemeSound {
    std::string phoneme; // its character in "vocab.json" (empty for the boundary id 0)
    std::int32_t frames; // predicted duration at speed 1
    float pitchHz;       // 0: no pitch
    float loudness;      // 0: silent
};

// Values per token of the text encoder's "bert_dur".
inline constexpr std::int64_t kBertWidth = 768;

// Indexed by input id; id 0 is the boundary.
const std::vector<PhonemeSound> &phonemeSounds();

// Albert gathers each id's (frames, pitch, loudness) into the first three of its 768 "bert_dur" values; PostAlbert
// gives "duration" (frames / speed), "d" [1, T, 2] and "t_en" [1, 2, T] (pitch and loudness); Alignment expands the
// tokens to frames ("en", "asr" [1, 2, F]); Prosody gives "F0" and "N" at two values per frame; Noise makes
// "x_source_0", a sine at F0 with 300 samples per value; Vocoder scales it by N into "x_pre"; Tail returns it as
// "audio".
void writeStageStandIns(const std::filesystem::path &folder);

// The bundle stems of the seven stages, in chain order, and the stand-in of one of them (to be written
// compiled or as a package).
const std::vector<std::string> &stageStems();
platform::ml::writer::ModelWriter stageModel(const std::string &stem);

// Adds `name` of `shape` to `model`: each id of the int32 variable `ids` looked up in the sound table.
void gatherSounds(platform::ml::writer::ModelWriter &model, const std::string &ids,
                  const std::vector<std::int64_t> &shape, const std::string &name = "bert_dur");

// The alignment stage for d of `dWidth` values per token and t_en of `tWidth` rows: "en" [1, dWidth, F] and
// "asr" [1, tWidth, F], each token's values repeated over its frames.
platform::ml::writer::ModelWriter alignmentModel(std::int64_t dWidth = 2, std::int64_t tWidth = 2);

} // namespace sonvale::kokorostandins
