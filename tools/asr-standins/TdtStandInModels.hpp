#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace sonvale::platform::ml::writer {
class ModelWriter;
}

// Token-and-duration transducer decoder and joint models with the names, types and shapes the TDT
// decoder exchanges with them, whose chosen weights make them follow the tone words: the decoder's
// output and LSTM state carry the previous token, and the joint answers the loudest word band's token
// when it differs from the previous token, else blank, each lasting one frame.
namespace sonvale::standins::asr {

struct TdtModelShape {
    int encoderHidden;
    int decoderLayers;
    int blankId; // vocabulary = tokens 0 … blankId, blank last
    // With a slot, feeding that slot's token sets kLatchChannel of the output and keeps it set (in the
    // first layer's cell) until the state is reset.
    int latchSlot = -1;
};
// The prediction network's output channel that carries the latch.
inline constexpr int kLatchChannel = 639;
inline constexpr TdtModelShape kTdt06bShape{1024, 2, 8192};
inline constexpr TdtModelShape kTdt110mShape{512, 1, 1024};
inline constexpr int kPredictionHidden = 640;
inline constexpr int kDurationBins = 5;
inline constexpr int kTopK = 8;

// "targets" Int32 [1, 1], "target_length" Int32 [1], "h_in"/"c_in" Float32 [layers, 1, 640] →
// "decoder" Float32 [1, 640, 1], "h_out"/"c_out" Float32 [layers, 1, 640]: an embedding that puts a
// word's token on its slot, and LSTM layers that pass it through (so output and state carry it).
void writeTdtDecoderModel(const std::filesystem::path &bundle, const TdtModelShape &shape);

// The same prediction network added to a model that already has the "targets", "h_in" and "c_in"
// inputs: returns the name of its output Float32 [1, 1, 640] and adds "h_out" and "c_out". Other
// transducers' stand-ins (a fused decoder and joint) build on it.
std::string addTdtStandInPredictionNetwork(platform::ml::writer::ModelWriter &model, const TdtModelShape &shape);

// "encoder_step" Float32 [1, H, 1], "decoder_step" Float32 [1, 640, 1] → "token_id" Int32 [1, 1],
// "token_prob" Float32 [1, 1], "duration" Int32 [1, 1], "top_k_ids" Int32 [1, 8], "top_k_logits"
// Float32 [1, 8].
void writeTdtJointModel(const std::filesystem::path &bundle, const TdtModelShape &shape);

// The same contracts at the production sizes with random weights, for speed measurements: a 640-wide
// embedding and LSTM layers, and a joint of H + 640 → 640 → all tokens and durations. A hundredth of
// their squashed random output is added to the stand-ins', so decisions still follow the tone words.
void writeRealSizeTdtDecoderModel(const std::filesystem::path &bundle, const TdtModelShape &shape,
                                  std::uint32_t seed = 1);
// The real-size prediction network added to a model that already has the "targets", "h_in" and "c_in"
// inputs: its output Float32 [1, 640, 1] is named `output`; adds "h_out" and "c_out".
void addRealSizeTdtPredictionNetwork(platform::ml::writer::ModelWriter &model, const TdtModelShape &shape,
                                     std::uint32_t seed, const std::string &output);
void writeRealSizeTdtJointModel(const std::filesystem::path &bundle, const TdtModelShape &shape,
                                std::uint32_t seed = 2);

} // namespace sonvale::standins::asr
