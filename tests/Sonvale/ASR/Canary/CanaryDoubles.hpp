#pragma once

#include "Sonvale/ASR/Canary/CanaryModels.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "support/ScriptedModel.hpp"
#include "support/SharedAtSeam.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Scripted Canary models. The encoder marks each window with its index (element [0, 0, 0]) and fills
// the rest with h + 1000 f, so the context shows whether it was transposed; the decoder counts the
// ids past the prompt that its mask shows and writes the next scripted token of the window into the
// hidden state of the last filled position only; the projection scores that token.
// With `wordsFromAudio`, the audio says the tokens instead of the scripts: each 1280-sample frame holds
// a token id in its samples (0 for a pause), and a word held over several frames is said once, where it
// starts; a frame of kLoopFrame is noise on which the decoder falls into saying kLoop again and again,
// and a frame of noiseFrame(f) (f its frame in the recording) noise over which it may invent words, as
// `Options::invention` says: never the same run twice, and other words in another context.
namespace sonvale::testing::canary {

namespace ml = platform::ml;
using ml::MLMultiArrayDataType;

// The logits' width: room for 2,000 numbered words and as many invented ones, so that no run of four
// tokens that two windows share comes from chance.
inline constexpr int kVocabulary = 4096;
inline constexpr int kEos = 3;
inline constexpr int kSamplesPerFrame = 1280;
inline constexpr float kLoopFrame = -1.0F;
inline const std::vector<int> kLoop{10, 11}; // "Hello world"
// Word tokens the vocabulary reads as "▁w<id>", besides 20 … 24 ("▁a" … "▁e").
inline constexpr int kFirstNumberedWord = 25;
inline constexpr int kNumberedWordsEnd = kFirstNumberedWord + 2000;
// Invented words: the tokens from here on, read "▁x<id>".
inline constexpr int kFirstInventedWord = 2048;

inline float noiseFrame(int frame) {
    return -2.0F - static_cast<float>(frame);
}

// How a decoder invents words over noise frames: `perFrame` a frame, once it has said a word in the window
// (`afterTalking`) and once the noise has gone on for `afterNoiseFrames` frames.
struct Invention {
    int perFrame = 0;
    bool afterTalking = true;
    int afterNoiseFrames = 0;
};

struct Options {
    std::optional<std::int64_t> declaredLength = 16; // "input_ids" shape; none: undeclared
    std::size_t promptLength = 2;
    // The tokens each window says, in order; a window beyond the list says nothing (the end token).
    std::vector<std::vector<int>> windows{{10, 11, 12}};
    // What the overlap of each window with the next says alone; by default what the two share where they meet.
    std::optional<std::vector<std::vector<int>>> overlaps;
    std::optional<float> encoderLength;
    std::vector<std::int64_t> encoderShape{1, 1024, 188};
    std::vector<std::int64_t> decoderShapeTail{1024}; // after [1, L]
    bool paddedDecoder = false;
    MLMultiArrayDataType logitsType = MLMultiArrayDataType::float32;
    std::set<std::string> dropped; // outputs left out
    bool wordsFromAudio = false;
    Invention invention;
};

// A word invented at a noise frame, different for each frame, each word of the frame and each number of
// tokens said before it in the window.
inline int inventedWord(float noise, int word, std::size_t said) {
    std::uint32_t h = static_cast<std::uint32_t>(-noise) * 2654435761U ^ static_cast<std::uint32_t>(word) * 40503U ^
                      static_cast<std::uint32_t>(said) * 97U;
    h ^= h >> 15;
    h *= 2246822519U;
    h ^= h >> 13;
    return kFirstInventedWord + static_cast<int>(h % (kVocabulary - kFirstInventedWord));
}

// The tokens a window of frame values says (see wordsFromAudio), with `limit` tokens of the loop at most.
inline std::vector<int> tokensOfFrames(const std::vector<float> &frames, std::size_t limit,
                                       const Invention &invention = {}) {
    std::vector<int> tokens;
    float previous = 0.0F;
    bool talking = false;
    int noise = 0;
    for (const float value : frames) {
        if (value == kLoopFrame) {
            while (tokens.size() < limit)
                tokens.insert(tokens.end(), kLoop.begin(), kLoop.end());
            return tokens;
        }
        noise = value < kLoopFrame ? noise + 1 : 0;
        if (noise > invention.afterNoiseFrames && (talking || !invention.afterTalking))
            for (int word = 0; word < invention.perFrame; ++word)
                tokens.push_back(inventedWord(value, word, tokens.size()));
        if (value > 0.0F && value != previous) {
            tokens.push_back(static_cast<int>(value));
            talking = true;
        }
        previous = value;
    }
    return tokens;
}

inline float encoderValue(std::int64_t h, std::int64_t f) {
    return static_cast<float>(h + 1000 * f);
}

struct Doubles {
    Options options;
    std::shared_ptr<ScriptedModel> preprocessor, encoder, decoder, projection;

    explicit Doubles(Options chosen = {}) : options(std::move(chosen)) {
        preprocessor = std::make_shared<ScriptedModel>(
            ml::MLModelDescription{}, [this](const ScriptedModel::Arrays &inputs, std::size_t call) {
                ScriptedModel::Arrays out;
                if (!options.dropped.contains("processed"))
                    out.emplace("processed", processed(inputs, call));
                if (!options.dropped.contains("processed_length"))
                    out.emplace("processed_length",
                                arrayOf({1}, {static_cast<float>(inputs.at("audio_length").value(0) / 160.0)},
                                        MLMultiArrayDataType::int32));
                return out;
            });
        encoder = std::make_shared<ScriptedModel>(
            ml::MLModelDescription{}, [this](const ScriptedModel::Arrays &inputs, std::size_t) {
                ScriptedModel::Arrays out;
                if (!options.dropped.contains("encoder")) {
                    const auto &shape = options.encoderShape;
                    ml::MLMultiArray array(shape, MLMultiArrayDataType::float32);
                    if (shape.size() == 3) {
                        float *values = array.data<float>(); // dense: written directly, as sweeps run many windows
                        for (std::int64_t h = 0; h < shape[1]; ++h)
                            for (std::int64_t f = 0; f < shape[2]; ++f)
                                values[(h * shape[2]) + f] = encoderValue(h, f);
                    }
                    array.setValue(0, inputs.at("features").value(0)); // the window's index
                    if (options.wordsFromAudio)
                        for (std::int64_t f = 0; f < shape[2]; ++f)
                            array.setValue(shape[2] + f, inputs.at("features").value(1 + f));
                    out.emplace("encoder", array);
                }
                if (options.encoderLength)
                    out.emplace("encoder_length", arrayOf({1}, {*options.encoderLength}, MLMultiArrayDataType::int32));
                return out;
            });
        ml::MLModelDescription decoderDescription;
        if (options.declaredLength)
            decoderDescription =
                ScriptedModel::describe({{"input_ids", {1, *options.declaredLength}, MLMultiArrayDataType::int32}}, {});
        decoder = std::make_shared<ScriptedModel>(
            decoderDescription, [this](const ScriptedModel::Arrays &inputs, std::size_t) {
                ScriptedModel::Arrays out;
                if (options.dropped.contains("decoder"))
                    return out;
                const auto &ids = inputs.at("input_ids");
                const auto &mask = inputs.at("decoder_mask");
                const std::int64_t length = ids.shape()[1];
                std::int64_t filled = 0, said = 0;
                for (std::int64_t p = 0; p < length; ++p)
                    if (mask.value(p) > 0.5) {
                        filled = p + 1;
                        said += p >= static_cast<std::int64_t>(options.promptLength) ? 1 : 0;
                    }
                const auto window = static_cast<std::size_t>(inputs.at("encoder_embeddings").value(0));
                const auto script = scriptOf(window, inputs.at("encoder_embeddings"), inputs.at("encoder_mask"),
                                             static_cast<std::size_t>(length));
                const int next =
                    said < static_cast<std::int64_t>(script.size()) ? script[static_cast<std::size_t>(said)] : kEos;
                std::vector<std::int64_t> shape{1, length};
                shape.insert(shape.end(), options.decoderShapeTail.begin(), options.decoderShapeTail.end());
                std::vector<std::int64_t> strides = ml::MLMultiArray::denseStrides(shape);
                if (options.paddedDecoder) {
                    strides = {length * 1040, 1040, 1};
                }
                ml::MLMultiArray states(shape, MLMultiArrayDataType::float32, strides);
                // Other positions carry a decoy.
                std::vector<std::int64_t> at(shape.size(), 0);
                for (std::int64_t p = 0; p < length && shape.size() > 2; ++p) {
                    at[1] = p;
                    states.setValue(at, p == filled - 1 ? next : 1);
                }
                out.emplace("decoder", states);
                return out;
            });
        projection = std::make_shared<ScriptedModel>(
            ml::MLModelDescription{}, [this](const ScriptedModel::Arrays &inputs, std::size_t) {
                ScriptedModel::Arrays out;
                if (options.dropped.contains("logits"))
                    return out;
                const auto token = static_cast<std::size_t>(std::lround(inputs.at("hidden").value(0)));
                if (options.logitsType == MLMultiArrayDataType::float32) {
                    // Written directly: sweeps score thousands of steps.
                    ml::MLMultiArray logits({1, kVocabulary}, MLMultiArrayDataType::float32);
                    std::fill_n(logits.data<float>(), kVocabulary, -0.5F);
                    logits.data<float>()[token] = 0.75F;
                    out.emplace("logits", logits);
                } else {
                    std::vector<float> logits(kVocabulary, -0.5F);
                    logits[token] = 0.75F;
                    out.emplace("logits", arrayOf({1, kVocabulary}, logits, options.logitsType));
                }
                return out;
            });
    }

    // [1, 1 + 188]: the call's index, then (with wordsFromAudio) the first sample of each frame.
    ml::MLMultiArray processed(const ScriptedModel::Arrays &inputs, std::size_t call) const {
        std::vector<float> values{static_cast<float>(call)};
        if (options.wordsFromAudio) {
            const auto &signal = inputs.at("audio_signal");
            const auto length = static_cast<std::int64_t>(inputs.at("audio_length").value(0));
            for (std::int64_t f = 0; f < 188; ++f)
                values.push_back(f * kSamplesPerFrame < length ? static_cast<float>(signal.value(f * kSamplesPerFrame))
                                                               : 0.0F);
        }
        return arrayOf({1, static_cast<std::int64_t>(values.size())}, values);
    }

    // What a window says; over frames the mask leaves open from a later frame on (the overlap with the next
    // window alone), the script says what the window and the next share where they meet.
    std::vector<int> scriptOf(std::size_t window, const ml::MLMultiArray &context, const ml::MLMultiArray &mask,
                              std::size_t length) const {
        if (!options.wordsFromAudio) {
            const auto script = [this](std::size_t w) {
                return w < options.windows.size() ? options.windows[w] : std::vector<int>{};
            };
            if (mask.value(0) > 0.5)
                return script(window);
            if (options.overlaps)
                return window < options.overlaps->size() ? (*options.overlaps)[window] : std::vector<int>{};
            return sharedAtSeam(script(window), script(window + 1));
        }
        std::vector<float> frames;
        for (std::int64_t f = 0; f < 188; ++f)
            if (mask.value(f) > 0.5)
                frames.push_back(static_cast<float>(context.value(f * 1024 + 1)));
        return tokensOfFrames(frames, length, options.invention);
    }

    CanaryModels models() const {
        Tokenizer::Vocabulary vocabulary{
            {3, "<|endoftext|>"}, {5, "<|en|>"},   {10, "\u2581Hello"}, {11, "\u2581world"}, {12, "!"},
            {20, "\u2581a"},      {21, "\u2581b"}, {22, "\u2581c"},     {23, "\u2581d"},     {24, "\u2581e"}};
        for (int id = kFirstNumberedWord; id < kNumberedWordsEnd; ++id)
            vocabulary.emplace(id, "\u2581w" + std::to_string(id));
        for (int id = kFirstInventedWord; id < kVocabulary; ++id)
            vocabulary.emplace(id, "\u2581x" + std::to_string(id));
        return {preprocessor, encoder, decoder, projection, std::make_shared<const Tokenizer>(vocabulary)};
    }

    std::vector<std::int32_t> prompt() const {
        std::vector<std::int32_t> ids;
        for (std::size_t k = 0; k < options.promptLength; ++k)
            ids.push_back(static_cast<std::int32_t>(40 + k));
        return ids;
    }
};

} // namespace sonvale::testing::canary
