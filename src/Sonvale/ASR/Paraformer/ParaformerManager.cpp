/*
 * Runs recorded audio through four models in turn and turns the resulting logits into text. The
 * public calls take the lock, let one shared pass fill a local result with logits, token count and
 * frame weights, and then decode it. Between the models, outputs are checked for shape and copied
 * into zero-padded arrays of fixed size, with the true lengths passed alongside. A pass with
 * nothing to say gives an empty result, while a missing or too small output and a crossed limit
 * throw.
 */
#include "Sonvale/ASR/Paraformer/ParaformerManager.hpp"

#include "Sonvale/ASR/Paraformer/ParaformerCif.hpp"
#include "Sonvale/ASR/Paraformer/ParaformerConfig.hpp"
#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Shared/FrameLimit.hpp"
#include "Sonvale/ASR/Shared/LogitsArgmax.hpp"
#include "Sonvale/ASR/Shared/ModelOutputReader.hpp"
#include "Sonvale/Shared/ASRConstants.hpp"
#include "Sonvale/Shared/AudioConverter.hpp"
#include "Sonvale/Shared/MLMultiArrayOperations.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/Model.hpp"
#include "platform/text/Unicode.hpp"

#include <algorithm>
#include <cstring>

namespace sonvale {
namespace ml = platform::ml;

namespace {

constexpr std::int64_t kFeatureDim = ParaformerConfig::featureDim;
constexpr std::int64_t kEncoderDim = ParaformerConfig::encoderDim;

using Features = std::map<std::string, ml::MLMultiArray>;

// Runs one model and hands back a single named output. The stage appears only in the error, to
// tell which of the models failed to deliver.
ml::MLMultiArray required(const ml::Model &model, const Features &inputs, const std::string &output,
                          const std::string &stage) {
    const auto outputs = model.prediction(ml::MLDictionaryFeatureProvider(inputs));
    auto array = outputs->multiArray(output);
    if (!array)
        throw ASRError::processingFailed("Paraformer " + stage + " produced no `" + output + "`");
    return *array;
}

// Logical elements between steps of `axis`.
std::int64_t stepOf(const ml::MLMultiArray &array, std::size_t axis) {
    // For shape [1, 3, 560] this gives 560 for axis 1 and 1 for axis 2. It counts by shape, not by
    // the strides in memory.
    std::int64_t step = 1;
    for (std::size_t d = axis + 1; d < array.shape().size(); ++d)
        step *= array.shape()[d];
    return step;
}

// Refuses an output that has fewer than three axes or less than [1, rows, width].
void requireRows(const ml::MLMultiArray &array, const std::string &what, std::int64_t rows, std::int64_t width) {
    const auto &shape = array.shape();
    if (shape.size() < 3 || shape[0] < 1 || shape[1] < rows || shape[2] < width)
        throw ASRError::processingFailed("Paraformer " + what + " has shape " + ModelOutputReader::shapeText(array) +
                                         ", expected at least [1, " + std::to_string(rows) + ", " +
                                         std::to_string(width) + "]");
}

// Rows 0 … count − 1 of a [1, rows, width …] array, `width` values each, into `out` one after another.
void copyRows(const ml::MLMultiArray &array, std::int64_t count, std::int64_t width, float *out) {
    // Steps come from the array's own shape, so rows wider than width are cut and not run
    // together: in a [1, 10, 600] array read at width 560, row 1 still starts at element 600. The
    // output is packed, with row 1 at 560.
    const std::int64_t rowStep = stepOf(array, 1), elementStep = stepOf(array, 2);
    for (std::int64_t i = 0; i < count; ++i)
        ModelOutputReader::read(array, i * rowStep, width, elementStep, out + i * width);
}

std::string withBlanks(std::string_view pieces) {
    std::string text;
    for (std::size_t at = 0; at < pieces.size();) {
        // Matching the marker byte by byte is sound in UTF-8, since a whole character's bytes
        // cannot match from the middle of another. Near the end, compare looks only at the bytes
        // that are left.
        if (pieces.compare(at, ASRConstants::sentencePieceWordBoundary.size(),
                           ASRConstants::sentencePieceWordBoundary) == 0) {
            text += ' ';
            at += ASRConstants::sentencePieceWordBoundary.size();
        } else {
            text += pieces[at++];
        }
    }
    return text;
}

} // namespace

// What one pass hands to the decoding step. Only the first tokenCount rows of the logits belong to
// fired tokens, and alphas holds one weight per real feature frame, without the padding.
struct ParaformerManager::Pass {
    ml::MLMultiArray logits;
    int tokenCount = 0;
    std::vector<float> alphas;
};

ParaformerManager::ParaformerManager(ParaformerModels models) : models_(std::move(models)) {
    // The pass dereferences all four models without further checks, so none may be null from here
    // on. The vocabulary is not tested; ids it lacks simply add no text.
    if (!models_.preprocessor || !models_.encoder || !models_.cifAlphas || !models_.decoder)
        throw ASRError::notInitialized();
}

std::unique_ptr<ParaformerManager> ParaformerManager::load(ParaformerPrecision precision,
                                                           const DownloadProgressHandler &progressHandler) {
    return std::make_unique<ParaformerManager>(ParaformerModels::downloadAndLoad(precision, progressHandler));
}

std::string ParaformerManager::transcribe(const std::filesystem::path &audioURL) const {
    // Resampling happens before the lock is taken. Locking here as well would deadlock, because
    // the overload called locks the same non-recursive mutex.
    return transcribe(AudioConverter().resampleAudioFile(audioURL));
}

std::vector<TimestampedSegment>
ParaformerManager::transcribeWithTimestamps(const std::filesystem::path &audioURL) const {
    return transcribeWithTimestamps(AudioConverter().resampleAudioFile(audioURL));
}

std::string ParaformerManager::transcribe(const std::vector<float> &audio) const {
    std::lock_guard lock(mutex_);
    Pass pass;
    // False means there was nothing to recognize: no samples, no feature frames or no fired token.
    // Failures arrive as exceptions.
    if (!runPass(audio, pass))
        return "";
    return decode(pass.logits, pass.tokenCount);
}

std::vector<TimestampedSegment> ParaformerManager::transcribeWithTimestamps(const std::vector<float> &audio) const {
    std::lock_guard lock(mutex_);
    Pass pass;
    if (!runPass(audio, pass))
        return {};
    return decodeWithTimestamps(pass.logits, pass.tokenCount, pass.alphas, audio);
}

bool ParaformerManager::runPass(const std::vector<float> &audio, Pass &pass) const {
    // No samples, no speech: the preprocessor is not asked to make frames of nothing.
    if (audio.empty())
        return false;
    // Samples are scaled from the unit range to that of 16-bit audio, so 0.5 becomes 16384.
    ml::MLMultiArray waveform({1, static_cast<std::int64_t>(audio.size())}, ml::MLMultiArrayDataType::float32);
    std::transform(audio.begin(), audio.end(), waveform.data<float>(),
                   [](float sample) { return sample * ParaformerConfig::waveformScale; });
    const ml::MLMultiArray features =
        required(*models_.preprocessor, {{"waveform", waveform}}, "features", "preprocessor");
    if (features.shape().size() < 3 || features.shape()[0] < 1 || features.shape()[2] < kFeatureDim)
        throw ASRError::processingFailed("Paraformer preprocessor output `features` has shape " +
                                         ModelOutputReader::shapeText(features) + ", expected [1, frames, 560]");

    const std::int64_t frames = features.shape()[1];
    // The decoder sees at most this many frames; the rest of the audio would be lost while the text read
    // as complete, so the caller is told instead and can split the recording.
    if (frames > ParaformerConfig::decoderEncFrames)
        throw ASRError::processingFailed(
            frameLimitMessage("Paraformer", frames, ParaformerConfig::decoderEncFrames, audio.size()));
    if (frames == 0)
        return false;
    // The limit above keeps frames at 512 or less, so only the buckets 128, 256 and 512 are picked
    // here: 200 frames take 256 and 300 take 512.
    const int bucket = ParaformerConfig::pickEncoderBucket(static_cast<int>(frames));

    // Rows past the real frames stay zero as padding up to the bucket size, and speech_lengths
    // tells the encoder how many are real.
    ml::MLMultiArray speech({1, bucket, kFeatureDim}, ml::MLMultiArrayDataType::float32);
    copyRows(features, frames, kFeatureDim, speech.data<float>());
    const ml::MLMultiArray encoded =
        required(*models_.encoder, {{"speech", speech}, {"speech_lengths", int32Scalar(frames)}}, "enc_out", "encoder");
    // Must come before the copies below, which read this many rows and columns without checking.
    requireRows(encoded, "encoder output `enc_out`", frames, kEncoderDim);

    const ml::MLMultiArray alphas = required(*models_.cifAlphas, {{"enc_out", encoded}}, "alphas", "CifAlphas");
    const auto &alphaShape = alphas.shape();
    // Accepts weights as [1, count], with or without further axes, or as a plain [count]. The
    // encoder output goes in with its padding, so there may be more weights than frames; only the
    // first ones are read.
    const std::int64_t alphaCount = alphaShape.size() >= 2 ? alphaShape[1] : (alphaShape.empty() ? 0 : alphaShape[0]);
    if (alphaShape.empty() || alphaShape[0] < 1 || alphaCount < frames)
        throw ASRError::processingFailed("Paraformer CifAlphas output `alphas` has shape " +
                                         ModelOutputReader::shapeText(alphas) + ", expected at least " +
                                         std::to_string(frames) + " weights");
    pass.alphas.resize(static_cast<std::size_t>(frames));
    ModelOutputReader::read(alphas, 0, frames, alphaShape.size() >= 2 ? stepOf(alphas, 1) : 1, pass.alphas.data());

    std::vector<std::vector<float>> rows(static_cast<std::size_t>(frames), std::vector<float>(kEncoderDim));
    // The decoder's input always has 512 rows, whatever bucket the encoder used. Rows past the
    // real frames stay zero, and elen carries the true count.
    ml::MLMultiArray enc({1, ParaformerConfig::decoderEncFrames, kEncoderDim}, ml::MLMultiArrayDataType::float32);
    copyRows(encoded, frames, kEncoderDim, enc.data<float>());
    for (std::int64_t i = 0; i < frames; ++i)
        std::copy_n(enc.data<float>() + i * kEncoderDim, kEncoderDim, rows[static_cast<std::size_t>(i)].begin());

    // Each row has kEncoderDim values, so each embedding does too, which the fixed-length copy
    // into ac relies on.
    const auto fired = ParaformerCif::integrateAndFireWithFireFrames(rows, pass.alphas).embeddings;
    if (fired.empty())
        return false;
    // The decoder reads at most this many tokens; the rest would be lost from a text that read as
    // complete, so the caller is told, as for too many frames.
    if (fired.size() > static_cast<std::size_t>(ParaformerConfig::decoderMaxTokens))
        throw ASRError::processingFailed(tokenLimitMessage("Paraformer", static_cast<std::int64_t>(fired.size()),
                                                           ParaformerConfig::decoderMaxTokens, audio.size()));
    const auto tokens = static_cast<std::int64_t>(fired.size());
    // Fired embeddings fill the first slots and the rest stay zero; tn tells the decoder how many
    // count.
    ml::MLMultiArray ac({1, ParaformerConfig::decoderMaxTokens, kEncoderDim}, ml::MLMultiArrayDataType::float32);
    for (std::int64_t k = 0; k < tokens; ++k)
        std::copy_n(fired[static_cast<std::size_t>(k)].begin(), kEncoderDim, ac.data<float>() + k * kEncoderDim);

    pass.logits = required(*models_.decoder,
                           {{"enc", enc}, {"elen", int32Scalar(frames)}, {"ac", ac}, {"tn", int32Scalar(tokens)}},
                           "logits", "decoder");
    // Makes sure there is a row of scores for each fired token before the best ids are picked from
    // them.
    requireRows(pass.logits, "decoder output `logits`", tokens, 1);
    pass.tokenCount = static_cast<int>(tokens);
    return true;
}

// Takes no lock, so the transcribe calls can use it while holding theirs.
std::string ParaformerManager::decode(const ml::MLMultiArray &logits, int tokenCount) const {
    std::string pieces;
    for (const int id : LogitsArgmax::argmaxPerFrame(logits, tokenCount)) {
        // Skips the blank, start and end ids 0 to 2. An end id does not stop the loop, so pieces
        // after it are still kept.
        if (id <= ParaformerConfig::eosId)
            continue;
        if (const auto piece = models_.vocabulary.find(id); piece != models_.vocabulary.end())
            pieces += piece->second;
    }
    // Markers are replaced in the joined text, so "▁he", "llo" and "▁world" become " hello world",
    // and trimming then removes the leading blank.
    return platform::text::trimmedBlanks(withBlanks(pieces));
}

} // namespace sonvale
