/*
 * Decides the reading of polyphones by scoring the labels of a catalog with a model. The
 * disambiguate method encodes the sentence once and then calls runOne for each usable target with
 * the same token arrays, changing only the target position. Label indices tie the parts together:
 * the catalog lists a character's candidates as indices into the logits, and the winning index
 * goes back to the catalog to become text. An exception from runOne passes straight through
 * disambiguate, so the readings already gathered for that sentence are lost with it.
 */
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinG2pwModel.hpp"

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/Model.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sonvale {

namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

std::string shapeText(const std::vector<std::int64_t> &shape) {
    std::string text = "[";
    for (std::size_t index = 0; index < shape.size(); ++index)
        text += (index ? ", " : "") + std::to_string(shape[index]);
    return text + "]";
}

// Wraps values as a model input, with the product of the dimensions as the required count: {1, 8}
// needs exactly 8 values. The check must come before the copy, which writes values.size() elements
// into a buffer sized by the shape. Since runOne derives the shape from the input ids, a mask or
// type list of another length is what fails here.
MLMultiArray int32Array(const std::vector<std::int32_t> &values, const std::vector<std::int64_t> &shape) {
    std::int64_t count = 1;
    for (const std::int64_t dimension : shape)
        count *= dimension;
    if (count != static_cast<std::int64_t>(values.size()))
        throw MandarinG2pwModel::InferenceError::shapeMismatch("expected " + std::to_string(count) +
                                                               " elements for shape " + shapeText(shape) + ", got " +
                                                               std::to_string(values.size()));
    MLMultiArray array(shape, MLMultiArrayDataType::int32);
    std::copy(values.begin(), values.end(), array.data<std::int32_t>());
    return array;
}

// Logits of any element type as floats, in the array's element order.
std::vector<float> flattened(const MLMultiArray &logits) {
    const auto count = static_cast<std::size_t>(logits.count());
    std::vector<float> values(count);
    // The block copy holds only for floats lying next to each other in memory; other types and
    // layouts with gaps go element by element through value(), which also converts.
    if (logits.dataType() == MLMultiArrayDataType::float32 && logits.isContiguous()) {
        std::copy_n(logits.data<const float>(), count, values.begin());
        return values;
    }
    for (std::size_t index = 0; index < count; ++index)
        values[index] = static_cast<float>(logits.value(static_cast<std::int64_t>(index)));
    return values;
}

// The first candidate with the strictly highest logit; indices outside the logits and NaN never win.
int bestCandidate(const std::vector<int> &candidates, const std::vector<float> &logits) {
    // The list must not be empty, which disambiguate checks beforehand. Starting from the first
    // candidate means the result is a member of the list even if no score beats -inf. With
    // candidates {4, 9, 7} scored 1.5, 2.0 and 2.0 the answer is 9, because 7 only equals it.
    int chosen = candidates.front();
    float best = -std::numeric_limits<float>::infinity();
    for (const int candidate : candidates) {
        if (candidate < 0 || static_cast<std::size_t>(candidate) >= logits.size())
            continue;
        if (const float score = logits[static_cast<std::size_t>(candidate)]; score > best) {
            best = score;
            chosen = candidate;
        }
    }
    return chosen;
}

} // namespace

MandarinG2pwModel::InferenceError::InferenceError(InferenceErrorCode kind, std::string description)
    : platform::Error(errorDomain, static_cast<int>(kind), std::move(description)) {}

MandarinG2pwModel::InferenceError MandarinG2pwModel::InferenceError::missingOutput(const std::string &name) {
    return InferenceError(InferenceErrorCode::missingOutput, "g2pW model output '" + name + "' is missing");
}

MandarinG2pwModel::InferenceError MandarinG2pwModel::InferenceError::shapeMismatch(const std::string &detail) {
    return InferenceError(InferenceErrorCode::shapeMismatch, "g2pW shape mismatch: " + detail);
}

MandarinG2pwModel::MandarinG2pwModel(std::shared_ptr<const platform::ml::Model> model, MandarinBertTokenizer tokenizer,
                                     MandarinPolyphoneCatalog catalog, int maxLength)
    : model_(std::move(model)), tokenizer_(std::move(tokenizer)), catalog_(std::move(catalog)),
      maxLength_(std::max(maxLength, 2)) {}

std::map<int, std::string> MandarinG2pwModel::disambiguate(const std::vector<std::string> &chars,
                                                           const std::vector<int> &targets) {
    std::map<int, std::string> readings;
    // Returns before taking the lock, so a sentence without polyphones neither waits for another
    // call nor pays for tokenizing.
    if (targets.empty())
        return readings;
    // Held until the return, across the encoding and all predictions of the sentence. The mutex is
    // not recursive, so runOne, which is called below, must not lock it as well.
    std::lock_guard lock(mutex_);
    const auto encoded = tokenizer_.encode(chars, maxLength_);
    const auto encodedCount = encoded.tokenPositionForChar.size();
    for (const int target : targets) {
        // The encoding may cover fewer characters than the sentence has: with 10 characters and 8
        // encoded positions, target 9 is skipped here, before it could index past
        // tokenPositionForChar.
        if (target < 0 || static_cast<std::size_t>(target) >= chars.size() ||
            static_cast<std::size_t>(target) >= encodedCount)
            continue;
        const std::vector<int> *candidates = catalog_.candidates(chars[static_cast<std::size_t>(target)]);
        if (!candidates || candidates->empty())
            continue;
        const auto logits = runOne(encoded.inputIds, encoded.attentionMask, encoded.tokenTypeIds,
                                   encoded.tokenPositionForChar[static_cast<std::size_t>(target)]);
        // A label for which the catalog has no text leaves the target without an entry. A target
        // listed twice is run twice and keeps one entry.
        if (auto reading = catalog_.bopomofo(bestCandidate(*candidates, logits)))
            readings[target] = std::move(*reading);
    }
    return readings;
}

std::vector<float> MandarinG2pwModel::runOne(const std::vector<std::int32_t> &inputIds,
                                             const std::vector<std::int32_t> &attentionMask,
                                             const std::vector<std::int32_t> &tokenTypeIds,
                                             std::int64_t targetPosition) const {
    // The model input holds 32-bit integers, so the range is checked before the cast below, which
    // would otherwise silently change the position.
    if (targetPosition < std::numeric_limits<std::int32_t>::min() ||
        targetPosition > std::numeric_limits<std::int32_t>::max())
        throw InferenceError::shapeMismatch("target position " + std::to_string(targetPosition) +
                                            " does not fit in 32 bits");
    // One row holding the whole token sequence; the target position is passed separately with
    // shape {1}.
    const std::vector<std::int64_t> shape{1, static_cast<std::int64_t>(inputIds.size())};
    const platform::ml::MLDictionaryFeatureProvider input(std::map<std::string, MLMultiArray>{
        {"input_ids", int32Array(inputIds, shape)},
        {"attention_mask", int32Array(attentionMask, shape)},
        {"token_type_ids", int32Array(tokenTypeIds, shape)},
        {"target_position", int32Array({static_cast<std::int32_t>(targetPosition)}, {1})}});
    const auto output = model_->prediction(input);
    // A null result and a result lacking this output are folded into the same empty optional, and
    // both end as missingOutput.
    const auto logits = output ? output->multiArray("logits") : std::nullopt;
    if (!logits)
        throw InferenceError::missingOutput("logits");
    return flattened(*logits);
}

} // namespace sonvale
