#pragma once

#include "Sonvale/ASR/Cohere/CohereMelSpectrogram.hpp"
#include "platform/ml/MLMultiArray.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sonvale::platform::ml {
class Model;
struct MLModelConfiguration;
enum class MLComputeUnits : int;
} // namespace sonvale::platform::ml

namespace sonvale::CohereAsrConfig {
enum class Language;
}

namespace sonvale {

struct OverlapHeard;

// The Cohere recognizer: log-mel features of up to 35 s of 16 kHz audio, one encoder prediction, then a
// greedy decoder whose attention caches travel through every prediction as features. Longer audio is
// cut into 35 s windows every 30 s whose token streams are joined where a decoder pass over their overlap
// alone shows what both heard (`overlapSeam`). One pass
// holds `maxNewTokens` + 1 tokens (at most 99, the decoder's 108 positions less the prompt). With
// `defaultMaxNewTokens` or more, a pass that fills the decoder's room before its end token is decoded again
// in shorter stretches, so that dense speech keeps every token. A smaller budget is the caller's: a pass
// that reaches it is cut there, and one warning per call names the budget and the stretches whose words it
// cost (none when one step more shows the pass said everything, or a pass over the audio before the
// overlap shows the cut fell in it and the next window heard the rest).
// Operations run one at a time; the loaded models live in the caller's `LoadedModels`.
class CoherePipeline {
public:
    enum class DecoderVariant { v2, v1 };

    // The token budget that gives a pass (nearly) all of the decoder's room: 97 tokens after the prompt.
    static constexpr int defaultMaxNewTokens = 96;

    // "cohere_decoder_cache_external_v2.mlmodelc" or "cohere_decoder_cache_external.mlmodelc".
    static std::string_view compiledFileName(DecoderVariant variant);
    // v2 takes a fixed 108-slot self mask; v1 one that grows with the step.
    static bool usesStaticSelfMask(DecoderVariant variant);
    // "v2" or "v1".
    static std::string_view variantName(DecoderVariant variant);

    using Vocabulary = std::map<int, std::string>;
    using ModelPointer = std::shared_ptr<const platform::ml::Model>;
    // Loads one compiled model folder; the runtime's loader unless a test hands in scripted models.
    using ModelLoader =
        std::function<ModelPointer(const std::filesystem::path &folder, const platform::ml::MLModelConfiguration &)>;

    struct LoadedModels {
        ModelPointer encoder;
        ModelPointer decoder;
        Vocabulary vocabulary;
        DecoderVariant decoderVariant = DecoderVariant::v2;
    };

    struct TranscriptionResult {
        std::string text;
        std::vector<int> tokenIds; // generated tokens, without prompt or end token
        double encoderSeconds = 0.0;
        double decoderSeconds = 0.0;
        double totalSeconds = 0.0;
    };

    // The extractor must give 128 mel rows (`CohereAsrError.invalidInput` otherwise).
    explicit CoherePipeline(CohereMelSpectrogram mel);
    ~CoherePipeline();

    static ModelLoader runtimeModelLoader();

    // "cohere_encoder.mlmodelc" from `encoderDir`, the variant's decoder from `decoderDir` and
    // "vocab.json" from `vocabDir`. The decoder must exist and take "k_cache_0".
    static LoadedModels loadModels(const std::filesystem::path &encoderDir, const std::filesystem::path &decoderDir,
                                   const std::filesystem::path &vocabDir, DecoderVariant decoderVariant,
                                   platform::ml::MLComputeUnits computeUnits,
                                   const ModelLoader &loader = runtimeModelLoader());

    // At most 35 s; longer audio keeps its first 35 s (with a warning in the log). A stretch that cannot be
    // decoded whole even in short stretches (a decoder that never ends, as on noise or music) is kept as far
    // as it was decoded before it began to repeat, with a warning naming its times; the rest of the
    // recording's text comes back. A `maxNewTokens` below `defaultMaxNewTokens` that cuts the pass is
    // named in a warning; a negative one that leaves no room for the prompt is refused (`invalidInput`).
    TranscriptionResult transcribe(const std::vector<float> &audio, const LoadedModels &models,
                                   CohereAsrConfig::Language language, int maxNewTokens, float repetitionPenalty,
                                   int noRepeatNgram) const;
    // Any length: as `transcribe` up to 35 s, overlapping windows beyond, with the same warnings (one for
    // the budget's cuts in the whole call). Where two overlapping windows both keep a round of the same
    // loop, it is kept once.
    TranscriptionResult transcribeLong(const std::vector<float> &audio, const LoadedModels &models,
                                       CohereAsrConfig::Language language, int maxNewTokens, float repetitionPenalty,
                                       int noRepeatNgram) const;

    // ceil(featureLength × encoderFrames / melFrames), capped at encoderSeqLen, at least 1.
    static int encoderValidFrames(int featureLength, int encoderSeqLen, int melFrames, int encoderFrames);
    static std::string convertTokensToText(const std::vector<int> &tokens, const Vocabulary &vocabulary);
    // The byte of a "<0xHH>" piece.
    static std::optional<std::uint8_t> parseByteFallback(std::string_view piece);
    static std::vector<int> mergeTokenStreams(const std::vector<int> &prefix, const std::vector<int> &suffix,
                                              int windowTokens, int minMatch);

    // Decoding companions. Masks are additive: 0 where attention is allowed, −10000 where it is not.
    static platform::ml::MLMultiArray buildCrossAttentionMask(int encoderSeqLen, int encoderValid,
                                                              platform::ml::MLMultiArrayDataType dtype);
    static platform::ml::MLMultiArray buildSelfAttentionMask(int step, bool useStatic,
                                                             platform::ml::MLMultiArrayDataType dtype);
    static void zeroFill(platform::ml::MLMultiArray &array);
    static std::vector<float> copyLogitsFloat32(const platform::ml::MLMultiArray &logits);
    static void applyRepetitionPenalty(std::vector<float> &logits, const std::vector<int> &history, float penalty);
    static void applyNoRepeatNgram(std::vector<float> &logits, const std::vector<int> &history, int n);
    // The type the decoder declares for "k_cache_0", else Float16.
    static platform::ml::MLMultiArrayDataType cacheElementType(const platform::ml::Model &decoder);

private:
    struct Encoded {
        platform::ml::MLMultiArray hidden;
        int validFrames = 0;
        // The first frame the decoder may attend to: a pass over the end of the audio alone.
        int firstFrame = 0;
    };
    using Stretch = std::pair<std::size_t, std::size_t>; // first sample and last + 1, in the caller's audio
    // The tokens of a stretch of audio. `reachedLimit`: a pass over it reached its step limit before the
    // end token. `filled`: that limit was the decoder's room, so the stretch was dense (and, when decoded
    // in one pass, may have had more to say).
    struct Decoded {
        std::vector<int> tokens;
        bool reachedLimit = false;
        bool filled = false;
        // Stretches that could not be decoded whole even in shorter stretches: each is kept as far as its
        // pass went before it began to repeat.
        std::vector<Stretch> undecodable;
        // Stretches whose pass the caller's budget cut before its end token.
        std::vector<Stretch> cut;
        // The token the budget cut first (seen by one step more), while `tokens` end where the cut came.
        std::optional<int> firstCutToken;
        // What a cut pass said after the one round kept of what it said again and again up to the cut.
        std::vector<int> repeatedAtCut;
        // Where `tokens` hold the one round kept of a loop ([first, last + 1) token indices), in order.
        std::vector<Stretch> loopRounds;
        // The samples the tokens were heard from, and whether they run to its end (no pass of it was cut
        // short), so that a join can place them.
        std::size_t start = 0;
        std::size_t end = 0;
        bool spread = true;
        bool toEnd = true; // the pass over its end was not cut short
        // The encoder's frames of the first pass over the whole stretch: a join decodes its overlap with the
        // next stretch from them.
        std::shared_ptr<const Encoded> encoding;
        bool onePass = true; // the tokens are that pass's own (not its halves')
    };
    // The caller's choices, the same for every pass of one call.
    struct PassRequest {
        const LoadedModels &models;
        CohereAsrConfig::Language language;
        int maxNewTokens;
        float repetitionPenalty;
        int noRepeatNgram;
    };

    // The tokens of `count` samples from `start` of `audio`: one pass when it ends with the end token,
    // else two halves on the encoder's frame grid overlapping by a fifth, each split again as needed.
    Decoded transcribeWhole(const float *audio, std::size_t start, std::size_t count, const PassRequest &request,
                            TranscriptionResult &timing) const;
    Decoded transcribeSplit(const float *audio, std::size_t start, std::size_t count, const Decoded &whole,
                            const PassRequest &request, TranscriptionResult &timing) const;
    // A stretch that could not be decoded whole: its pass's tokens up to where they began to repeat.
    static Decoded keptUndecodable(std::size_t start, std::size_t count, Decoded whole);
    // A stretch whose pass the caller's budget cut: its tokens, up to a loop they fell into.
    static Decoded keptCut(std::size_t start, std::size_t count, Decoded whole);
    // Joins the next of two overlapping stretches to the tokens so far (`joined`, ending with `previous`'s)
    // at the seam that a pass over their overlap alone shows (`overlapSeam`); a loop round that ends `joined`
    // and is kept again in the head of `next` stays once. A cut of `previous` is no longer counted where a
    // pass over what came before the overlap shows that the cut fell in the overlap and `next` heard the rest.
    Decoded joinStretches(Decoded joined, const Decoded &previous, const Decoded &next, int reach,
                          const PassRequest &request, TranscriptionResult &timing) const;
    // What the decoder says over the samples from `from` to `previous`'s end alone, from `previous`'s frames.
    OverlapHeard overlapHeard(const Decoded &previous, std::size_t from, const PassRequest &request,
                              TranscriptionResult &timing) const;
    // Where the budget cut a pass, as a pass over the samples before its overlap shows.
    struct CutPlace {
        bool known = false;            // false: the two passes disagree
        std::size_t saidOfOverlap = 0; // the overlap's first tokens the cut pass said
        bool inOverlap = false;        // false: the cut came before the overlap
    };
    // The cut pass's tokens after what a pass over the samples before `from` says, when they begin the
    // overlap's.
    CutPlace cutPlace(const Decoded &previous, std::size_t from, const OverlapHeard &overlap,
                      const PassRequest &request, TranscriptionResult &timing) const;
    // Sets the call's tokens and text and logs its warnings.
    static void finish(Decoded decoded, const PassRequest &request, TranscriptionResult &result);
    Decoded transcribeWindow(const float *samples, std::size_t count, const PassRequest &request,
                             TranscriptionResult &timing) const;
    // One decoder pass over `encoded` (the frames it leaves open) with a budget of `maxNewTokens`.
    Decoded decodeSlice(const Encoded &encoded, int maxNewTokens, const PassRequest &request,
                        TranscriptionResult &timing) const;
    Encoded runEncoder(const CohereMelSpectrogram::FixedLength &paddedMel, const platform::ml::Model &encoder) const;
    Decoded decodeCacheExternal(const Encoded &encoded, CohereAsrConfig::Language language, int maxNewTokens,
                                float repetitionPenalty, int noRepeatNgram, const platform::ml::Model &decoder,
                                bool useStaticSelfMask) const;

    CohereMelSpectrogram mel_;
    mutable std::mutex mutex_;
};

} // namespace sonvale
