/*
 * Plain array arithmetic that joins the model stages of synthesis. Duration logits become whole
 * frame counts, the counts become a 0/1 token-by-frame matrix, and multiplying token features by
 * that matrix stretches them to frame length; the remaining operations transpose, delay by one
 * frame and mix style vectors. Matrices are flat and row-major, with sizes passed beside the data.
 * Sizes are checked against the data before any element is read, and a mismatch throws
 * invalidTensorShape naming the stage. The operations share no state.
 */
#include "Sonvale/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2GlueOps.hpp"

#include "Sonvale/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2MultiArray.hpp"
#include "Sonvale/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "Sonvale/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "platform/math/MatrixProduct.hpp"
#include "platform/ml/MLMultiArray.hpp"

#include <cblas.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

namespace sonvale {

namespace {

// A quarter of the 64-bit range, so a count within it still fits after multiplication by the four
// bytes of a float.
constexpr std::int64_t kMaxElements = std::numeric_limits<std::int64_t>::max() / 4;

std::string count(std::int64_t value) {
    return std::to_string(value);
}

// rows × cols as a checked element count: both non-negative and the product representable.
std::int64_t checkedProduct(const char *stage, std::int64_t rows, std::int64_t cols) {
    if (rows < 0 || cols < 0 || (rows > 0 && cols > kMaxElements / rows))
        throw StyleTTS2Error::invalidTensorShape(stage, "non-negative sizes", count(rows) + " x " + count(cols));
    return rows * cols;
}

// The expected count must not be negative, since the cast to unsigned would turn it into a huge
// number; the products passed here have already been checked for that.
void requireCount(const char *stage, std::size_t actual, std::int64_t expected, const std::string &what) {
    if (static_cast<std::uint64_t>(expected) != actual)
        throw StyleTTS2Error::invalidTensorShape(stage, what + " = " + count(expected) + " values",
                                                 std::to_string(actual) + " values");
}

// Stops a size that does not fit the int arguments of the BLAS call from being silently truncated.
int blasSize(std::int64_t value) {
    if (value > std::numeric_limits<int>::max())
        throw StyleTTS2Error::invalidTensorShape("glue", "sizes below 2^31", count(value));
    return static_cast<int>(value);
}

} // namespace

// A token's length is the sum of the sigmoids of its class logits, rounded with halves away from
// zero and kept at one frame or more. Five logits of 0 give 5 × 0.5 = 2.5, hence 3 frames. Only
// batch entry 0 is read.
std::vector<std::int64_t> StyleTTS2GlueOps::roundDurations(const platform::ml::MLMultiArray &logits) {
    const auto &shape = logits.shape();
    if (shape.size() != 3)
        throw StyleTTS2Error::invalidTensorShape("duration_logits", "[1, T, C]",
                                                 StyleTTS2MultiArray::describeShape(shape));
    const std::int64_t tokens = shape[1];
    const std::int64_t classes = shape[2];
    // An empty batch is an error only when there would be elements to read; with no tokens the
    // result is simply empty, and with no classes each token gets one frame.
    if (tokens > 0 && classes > 0 && shape[0] < 1)
        throw StyleTTS2Error::invalidTensorShape("duration_logits", "[1, T, C]",
                                                 StyleTTS2MultiArray::describeShape(shape));
    std::vector<std::int64_t> durations(static_cast<std::size_t>(std::max<std::int64_t>(tokens, 0)));
    std::array<std::int64_t, 3> index{0, 0, 0};
    for (std::int64_t i = 0; i < tokens; ++i) {
        index[1] = i;
        float sum = 0.0F;
        for (std::int64_t j = 0; j < classes; ++j) {
            index[2] = j;
            const auto x = static_cast<float>(logits.value(index));
            sum += 1.0F / (1.0F + std::exp(-x));
        }
        // A non-finite sum (a NaN logit) counts as the minimum of one frame.
        const float rounded = std::round(sum);
        durations[static_cast<std::size_t>(i)] =
            std::isfinite(rounded) && rounded > 1.0F ? static_cast<std::int64_t>(rounded) : 1;
    }
    return durations;
}

// Row i holds ones over the frames of token i, and the runs follow each other without gap or
// overlap. Durations {2, 1, 3} give 6 frames and the rows 110000, 001000 and 000111.
StyleTTS2GlueOps::Alignment StyleTTS2GlueOps::buildAlignmentMatrix(std::span<const std::int64_t> durations) {
    std::int64_t totalFrames = 0;
    for (std::size_t i = 0; i < durations.size(); ++i) {
        const std::int64_t duration = durations[i];
        if (duration < 0)
            throw StyleTTS2Error::invalidTensorShape("alignment", "non-negative durations",
                                                     count(duration) + " frames for token " + std::to_string(i));
        // Comparing against the remaining room avoids the addition that could itself overflow.
        if (duration > kMaxElements - totalFrames)
            throw StyleTTS2Error::invalidTensorShape("alignment", "a representable frame count", "an overflowing sum");
        totalFrames += duration;
    }
    const auto tokens = static_cast<std::int64_t>(durations.size());
    Alignment alignment;
    alignment.totalFrames = totalFrames;
    alignment.matrix.assign(static_cast<std::size_t>(checkedProduct("alignment", tokens, totalFrames)), 0.0F);
    std::int64_t start = 0;
    for (std::int64_t i = 0; i < tokens; ++i) {
        float *row = alignment.matrix.data() + i * totalFrames;
        const std::int64_t duration = durations[static_cast<std::size_t>(i)];
        // A duration of 0 leaves the row all zeros and does not move the start of the next token.
        std::fill(row + start, row + start + duration, 1.0F);
        start += duration;
    }
    return alignment;
}

// Because each frame column of an alignment from buildAlignmentMatrix has a single one, the
// product repeats every token's feature column for as many frames as it lasts: one channel {5, 7}
// with durations {2, 1} becomes {5, 5, 7}.
std::vector<float> StyleTTS2GlueOps::matmulAligned(std::span<const float> features, std::int64_t channels,
                                                   std::int64_t realN, std::span<const float> alignment,
                                                   std::int64_t totalFrames) {
    constexpr const char *stage = "aligned_product";
    requireCount(stage, features.size(), checkedProduct(stage, channels, realN), "channels x tokens");
    requireCount(stage, alignment.size(), checkedProduct(stage, realN, totalFrames), "tokens x frames");
    std::vector<float> product(static_cast<std::size_t>(checkedProduct(stage, channels, totalFrames)), 0.0F);
    if (product.empty())
        return product;
    namespace math = platform::math;
    math::multiply(channels, totalFrames, realN, math::Factor{features.data(), realN},
                   math::Factor{alignment.data(), totalFrames}, product.data(), totalFrames);
    return product;
}

// A 2 × 3 input {1, 2, 3, 4, 5, 6} comes out as the 3 × 2 array {1, 4, 2, 5, 3, 6}.
std::vector<float> StyleTTS2GlueOps::transposeLast2D(std::span<const float> x, std::int64_t rows, std::int64_t cols) {
    constexpr const char *stage = "transpose";
    requireCount(stage, x.size(), checkedProduct(stage, rows, cols), "rows x cols");
    std::vector<float> y(x.size());
    // Returning here keeps zero row lengths away from BLAS, which expects leading dimensions of at
    // least 1.
    if (y.empty())
        return y;
    // The row length is cols in the source and rows in the result, so swapping the two would
    // scramble a non-square matrix.
    cblas_somatcopy(CblasRowMajor, CblasTrans, blasSize(rows), blasSize(cols), 1.0F, x.data(), blasSize(cols), y.data(),
                    blasSize(rows));
    return y;
}

// Delays each channel by one frame, repeating the first value and dropping the last: {1, 2, 3}
// becomes {1, 1, 2}. The length is unchanged.
std::vector<float> StyleTTS2GlueOps::hifiganShift(std::span<const float> x, std::int64_t channels,
                                                  std::int64_t frames) {
    constexpr const char *stage = "hifigan_shift";
    requireCount(stage, x.size(), checkedProduct(stage, channels, frames), "channels x frames");
    // Zero frames pass the count check with empty data, but the loop would still touch element 0
    // of each channel.
    if (channels > 0 && frames < 1)
        throw StyleTTS2Error::invalidTensorShape(stage, "at least one frame", "0 frames");
    std::vector<float> y(x.size());
    for (std::int64_t c = 0; c < channels; ++c) {
        const float *source = x.data() + c * frames;
        float *target = y.data() + c * frames;
        target[0] = source[0];
        std::copy(source, source + frames - 1, target + 1);
    }
    return y;
}

// The first half of the vectors is mixed with alpha and the second with beta, each being the
// weight of the prediction: 0 keeps the reference and 1 the prediction. With alpha 0.3, a
// predicted 1.0 and a reference 2.0 give 0.3 + 1.4 = 1.7. Weights are not clamped, so values
// outside 0 to 1 extrapolate.
StyleTTS2GlueOps::BlendedStyle StyleTTS2GlueOps::blendStyle(std::span<const float> sPred256,
                                                            std::span<const float> refS256, float alpha, float beta) {
    constexpr const char *stage = "style_blend";
    requireCount(stage, sPred256.size(), StyleTTS2Constants::styleDim, "predicted style");
    requireCount(stage, refS256.size(), StyleTTS2Constants::styleDim, "reference style");
    // The loop reads up to index 2 × refSplit − 1, so styleDim must be at least twice refSplit.
    constexpr auto half = static_cast<std::size_t>(StyleTTS2Constants::refSplit);
    BlendedStyle blended{std::vector<float>(half), std::vector<float>(half)};
    for (std::size_t i = 0; i < half; ++i) {
        blended.ref128[i] = alpha * sPred256[i] + (1.0F - alpha) * refS256[i];
        blended.s128[i] = beta * sPred256[half + i] + (1.0F - beta) * refS256[half + i];
    }
    return blended;
}

} // namespace sonvale
