// The custom vocabulary of the multilingual recognizer: the bias built from the user's terms and the
// tokenizer's pieces, the logits-producing decoder it needs, and the choice of each step's token.
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingArrays.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronVocabularyBias.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "platform/ml/Model.hpp"
#include "platform/text/Unicode.hpp"
#include "platform/core/PathExists.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace sonvale {

namespace fs = std::filesystem;
using Manager = StreamingNemotronMultilingualAsrManager;
using platform::ml::MLMultiArray;

namespace {

// The shortest decimal text that reads back as the same float.
std::string shortestText(float value) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc{} ? std::string(buffer, end) : std::string("?");
}

} // namespace

// MARK: - Terms and the bias

void Manager::setCustomVocabulary(std::vector<CustomVocabularyTerm> terms) {
    // The terms are kept even when no bias can be built from them, so a later rebuild can use them
    // once a tokenizer or a suitable decoder is there.
    const auto lock = writeLock("setCustomVocabulary");
    vocabularyTerms_ = std::move(terms);
    rebuildVocabularyBiasLocked();
}

void Manager::rebuildVocabularyBias() {
    const auto lock = writeLock("rebuildVocabularyBias");
    rebuildVocabularyBiasLocked();
}

std::vector<CustomVocabularyTerm> Manager::customVocabulary() const {
    const auto lock = readLock();
    return vocabularyTerms_;
}

bool Manager::hasVocabularyBias() const {
    const auto lock = readLock();
    return vocabularyBias_ != nullptr;
}

void Manager::rebuildVocabularyBiasLocked() {
    if (vocabularyTerms_.empty() || !tokenizer_) {
        vocabularyBias_.reset();
        return;
    }
    const bool bareComplete = decoder_ && joint_;
    // The argmax model returns chosen tokens without scores, so a boost has nothing to be added
    // to. If it is the sole decode path, a model with logits is sought first.
    if (!decoderJointNoEncProj_ && decoderJointArgmax_ && !decoderJoint_ && !bareComplete) {
        loadLogitsStepDecoderForVocabularyLocked();
        // The load reports failure by leaving the pointer empty. The bias is then dropped, while
        // the argmax model stays in place for unbiased decoding.
        if (!decoderJoint_) {
            vocabularyBias_.reset();
            logger_.error("Custom vocabulary requires a logits-producing step decoder, but only the fused-argmax "
                          "(decoder_joint_argmax) asset is loaded. Vocabulary biasing is DISABLED. Ship the "
                          "decoder_joint_noencproj or decoder_joint asset to enable it.");
            return;
        }
    }
    // Counted just for the warning below; a term without a weight is not heavy.
    const auto heavy = std::count_if(vocabularyTerms_.begin(), vocabularyTerms_.end(), [](const auto &term) {
        return term.weight() && *term.weight() > NemotronVocabularyBias::kMaxWeightBoost;
    });
    if (heavy > 0)
        logger_.warning("Custom vocabulary: " + std::to_string(heavy) +
                        " term(s) with weight > 6.0 use the 4.5 default instead (a weight that large is a CTC "
                        "rescoring value, not a per-token logit bonus)");

    NemotronVocabularyBias::Pieces pieces;
    // Ids outside the configured vocabulary are not offered for matching: with vocabSize 100, ids
    // 0 to 99 stay and 100 is left out.
    for (const auto &[id, piece] : tokenizer_->base().vocabulary())
        if (id >= 0 && id < config_.vocabSize)
            pieces.emplace(id, piece);
    // A null result means no bias, and selectToken and scanWindowLogits then use the plain choice.
    vocabularyBias_ = NemotronVocabularyBias::make(vocabularyTerms_, pieces, kDefaultVocabularyBoost);
    if (!vocabularyBias_)
        logger_.warning("Custom vocabulary: no usable terms after length/weight guards");
    else if (!decoderJointNoEncProj_ && decoderJointArgmax_)
        logger_.info("Custom vocabulary active: preferring the logits-producing step decoder over the fused-argmax "
                     "(decoder_joint_argmax) asset so emissions can be biased");
}

void Manager::loadLogitsStepDecoderForVocabularyLocked() {
    if (decoderJoint_ || !modelDirectory_)
        return;
    const fs::path &folder = *modelDirectory_;
    // An absent asset is an ordinary case and returns without a warning here; the caller sees the
    // empty pointer.
    if (!platform::existsAt(folder / "decoder_joint.mlmodelc") && !platform::existsAt(folder / "decoder_joint.mlpackage"))
        return;
    // An asset that fails to load must cost no more than the bias, so the exception ends here as a
    // warning.
    try {
        const auto bundle = locateModelBundle(folder, "decoder_joint.mlmodelc", "decoder_joint.mlpackage");
        decoderJoint_ = access_.load(bundle, *mlConfiguration_);
    } catch (const std::exception &error) {
        logger_.warning("Custom vocabulary: failed to load decoder_joint from " + folder.string() + ": " +
                        error.what());
        return;
    }
    // Made after a successful load, since the options are built for this model.
    decoderJointPredictionOptions_ = makePredictionOptions(decoderJoint_);
    logger_.info("Loaded decoder_joint for custom vocabulary — the fused-argmax (B2) path exposes no logits, so "
                 "biased decoding uses B1");
}

// MARK: - Choosing a token

std::int64_t Manager::selectToken(const MLMultiArray &logits) {
    // A boosted candidate wins if its logit plus boost is strictly above the raw logit of the
    // plain argmax. With the plain token at 7.0, a candidate at 6.0 with boost 1.5 scores 7.5 and
    // wins; at 5.5 it ties and the plain token stays.
    if (!vocabularyBias_)
        return NemotronStreamingArrays::argmax(logits);
    const std::int64_t plain = NemotronStreamingArrays::argmax(logits);
    const auto &candidates = vocabularyBias_->candidates();
    if (candidates.empty())
        return plain;
    const std::int64_t count = logits.count();
    float best = logits.value(plain);
    std::int64_t winner = plain;
    for (const auto &candidate : candidates) {
        if (candidate.tokenId >= count)
            break; // ascending ids: the rest lie beyond the logits too
        // If the plain token is itself a candidate with a positive boost, its boosted score
        // becomes one that other candidates have to beat.
        const float score = static_cast<float>(logits.value(candidate.tokenId)) + candidate.boost;
        if (score > best)
            best = score, winner = candidate.tokenId;
    }
    // The trace gets raw logits without the boost, so the picked one can be lower than the plain
    // one.
    if (winner != plain)
        traceBiasFlip(plain, winner, static_cast<float>(logits.value(plain)), static_cast<float>(logits.value(winner)));
    return winner;
}

void Manager::traceBiasFlip(std::int64_t plain, std::int64_t picked, float plainLogit, float pickedLogit) const {
    if (!biasLogEnabled())
        return;
    // The tokenizer may be missing or not know the id, and the trace then shows a question mark.
    const auto pieceOf = [this](std::int64_t id) {
        return tokenizer_ ? tokenizer_->rawToken(id).value_or("?") : std::string("?");
    };
    const std::string plainText = plain == config_.blankIdx ? std::string("<blank>") : pieceOf(plain);
    const std::string line = "bias-flip: '" + plainText + "'(" + shortestText(plainLogit) + ") -> '" + pieceOf(picked) +
                             "'(" + shortestText(pickedLogit) + ")\n";
    // Written in one call so that the line stays whole next to output from other threads.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// Unset, empty, 0 and false in any letter case mean off. Other texts, "no" among them, mean on.
bool Manager::parseBiasLogSetting(const std::optional<std::string> &value) {
    return value && !value->empty() && *value != "0" && platform::text::lowercased(*value) != "false";
}

bool Manager::biasLogEnabled() {
    // Evaluated at the first call and kept for the life of the process, so a later change of the
    // variable has no effect.
    static const bool enabled = [] {
        const char *value = std::getenv("SONVALE_BIAS_LOG");
        return parseBiasLogSetting(value ? std::optional<std::string>(value) : std::nullopt);
    }();
    return enabled;
}

} // namespace sonvale
