/*
 * Turns a word in one of several languages into phoneme characters with a model that works on
 * bytes, so no vocabulary file is needed. phonemize() puts the language tag before the word,
 * shifts each UTF-8 byte by byteOffset to get a token, encodes the tokens once and lets decode()
 * generate output tokens, which are shifted back into bytes and split into characters. Loading
 * happens on demand under the mutex, which phonemize() holds to its end; decode() needs that lock
 * and a loaded decoder.
 */
#include "Sonvale/TTS/G2P/MultilingualG2PModel.hpp"

#include "Sonvale/TTS/G2P/MultilingualG2PError.hpp"
#include "Sonvale/TTS/Shared/TtsCacheDirectory.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/Model.hpp"
#include "platform/text/Unicode.hpp"

#include <limits>
#include <map>

namespace sonvale {

namespace fs = std::filesystem;
using platform::ml::MLMultiArray;

MultilingualG2PModel &MultilingualG2PModel::shared() {
    static MultilingualG2PModel instance;
    return instance;
}

MultilingualG2PModel::MultilingualG2PModel()
    : logger_("com.sonvale.tts", "MultilingualG2PModel"), loader_(g2p::runtimeModelLoader()) {}

void MultilingualG2PModel::ensureModelsAvailable() {
    std::lock_guard lock(mutex_);
    loadLocked();
}

void MultilingualG2PModel::resetForTesting(g2p::ModelLoader loader) {
    std::lock_guard lock(mutex_);
    encoder_.reset();
    decoder_.reset();
    loader_ = std::move(loader);
}

fs::path MultilingualG2PModel::modelFolder() {
    return TtsCacheDirectory::ensure() / "Models" / "kokoro";
}

void MultilingualG2PModel::loadLocked() {
    // Both models must be present to skip the load; after a partial failure the two are loaded
    // again as a pair.
    if (encoder_ && decoder_)
        return;
    const fs::path folder = modelFolder();
    const fs::path encoderPath = folder / encoderFolderName;
    const fs::path decoderPath = folder / decoderFolderName;
    if (!fs::is_directory(encoderPath))
        throw MultilingualG2PError::modelLoadFailed(std::string(encoderFolderName) + " not found at " +
                                                    encoderPath.string());
    if (!fs::is_directory(decoderPath))
        throw MultilingualG2PError::modelLoadFailed(std::string(decoderFolderName) + " not found at " +
                                                    decoderPath.string());

    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
    // A decoder that fails to load leaves the encoder stored; both load again on the next call.
    encoder_ = loader_(encoderPath, configuration);
    decoder_ = loader_(decoderPath, g2p::decoderConfiguration(configuration));
    logger_.info("Loaded multilingual G2P CoreML models from " + folder.string());
}

std::optional<std::vector<std::string>> MultilingualG2PModel::phonemize(std::string_view word,
                                                                        MultilingualG2PLanguage language) {
    std::lock_guard lock(mutex_);
    try {
        loadLocked();
    } catch (...) {
        if (!g2p::environmentHasCI())
            throw;
        logger_.warning("Multilingual G2P unavailable in CI, returning nil for word: " + std::string(word));
        return std::nullopt;
    }
    // Guards against a loader that returned a null pointer without throwing.
    if (!encoder_ || !decoder_)
        return std::nullopt;

    const std::string text = multilingualG2PLanguage::prefix(language) + std::string(word);
    std::vector<std::int32_t> tokens;
    tokens.reserve(text.size());
    // The unsigned type matters: "é" is the bytes 195 and 169 in UTF-8, which a signed char would
    // turn into negative numbers and so into wrong tokens.
    for (const unsigned char byte : text)
        tokens.push_back(static_cast<std::int32_t>(byte) + byteOffset);
    const MLMultiArray inputIds = g2p::int32Row(tokens);
    // There is no padding in the input, so every token is marked with 1. The same mask goes to the
    // decoder, where it must match the length of the encoder's output.
    const MLMultiArray attentionMask = g2p::int32Row(std::vector<std::int32_t>(tokens.size(), 1));

    const platform::ml::MLDictionaryFeatureProvider input(
        std::map<std::string, MLMultiArray>{{"input_ids", inputIds}, {"attention_mask", attentionMask}});
    std::optional<MLMultiArray> hiddenStates;
    try {
        hiddenStates = encoder_->prediction(input)->multiArray("last_hidden_state");
    } catch (...) {
    }
    if (!hiddenStates)
        throw MultilingualG2PError::encoderPredictionFailed();

    std::string bytes;
    // Tokens outside byteOffset to byteOffset + 255 stand for no byte and are left out, which
    // keeps the subtraction within 0 to 255.
    for (const std::int32_t token : decode(*hiddenStates, attentionMask))
        if (token >= byteOffset && token <= 255 + byteOffset)
            bytes.push_back(static_cast<char>(token - byteOffset));
    // The bytes are checked as a whole: if the step limit cuts the output inside a multi-byte
    // character, the entire word gives nothing.
    if (bytes.empty() || !platform::text::isValidUtf8(bytes))
        return std::nullopt;

    std::vector<std::string> phonemes;
    // Characters keep the form the model wrote, without composing them, and blank ones are
    // dropped. Output made only of blanks gives an empty list rather than nothing.
    for (auto &character : platform::text::charactersAsWritten(bytes))
        if (!platform::text::trimmedBlanks(character).empty())
            phonemes.push_back(std::move(character));
    return phonemes;
}

std::vector<std::int32_t> MultilingualG2PModel::decode(const MLMultiArray &hiddenStates,
                                                       const MLMultiArray &attentionMask) const {
    // The pad token serves as the start symbol; it gives the first step a position to predict from
    // and is removed again on return.
    std::vector<std::int32_t> sequence{padTokenId};
    // Reaching the step limit is not an error and is not reported: the tokens generated so far are
    // returned.
    for (int step = 0; step < maxDecodeSteps; ++step) {
        const auto length = static_cast<std::int64_t>(sequence.size());
        const platform::ml::MLDictionaryFeatureProvider input(std::map<std::string, MLMultiArray>{
            {"decoder_input_ids", g2p::int32Row(sequence)},
            {"encoder_hidden_states", hiddenStates},
            {"encoder_attention_mask", attentionMask},
        });
        std::optional<MLMultiArray> logits;
        try {
            logits = decoder_->prediction(input)->multiArray("logits");
        } catch (...) {
        }
        // The row of the newest token decides the next one. A run that threw leaves logits empty,
        // and that fails the word just as unusable logits do.
        const auto best = logits ? g2p::greedyChoice(*logits, length - 1) : std::nullopt;
        if (!best || *best > std::numeric_limits<std::int32_t>::max())
            throw MultilingualG2PError::decoderPredictionFailed();
        if (*best == eosTokenId)
            break;
        sequence.push_back(static_cast<std::int32_t>(*best));
    }
    // The generated tokens, without the leading pad.
    return {sequence.begin() + 1, sequence.end()};
}

} // namespace sonvale
