/*
 * Refines a warm-start partition of embeddings into soft responsibilities, speaker priors and hard
 * labels by iterated variational Bayes. refine checks the input, flattens it to a row-major
 * matrix, turns the labels into one-hot rows and passes both to runVBx, which updates the speakers
 * from gamma and gamma from the speakers in turn. Malformed input gives an empty output, whereas
 * an exception from runVBx gives the warm start with uniform priors. The warm start fixes the
 * number of speaker slots; the iterations can drain a slot but not add one.
 */
#include "Sonvale/Diarizer/Offline/VBxClustering.hpp"

#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/Diarizer/Offline/OfflineDiarizerConfig.hpp"
#include "platform/core/NumberFormat.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <utility>

namespace sonvale {
namespace {

constexpr double kLogTwoPi = 1.8378770664093453;
// Raises zero or negative phi entries to a tiny positive value, so that the square root and the
// precision formula stay defined.
constexpr double kPhiFloor = 1e-12;
constexpr double kPrecisionFloor = 1e-12;
// Keeps the log of a vanished prior finite, at about -18.4, so the slot is heavily penalised
// without reaching minus infinity.
constexpr double kPriorFloor = 1e-8;

VBxOutput emptyOutput() {
    return VBxOutput({}, {}, {}, {}, 0, {});
}

// Rejects NaN, infinity, zero and negative sums, for which dividing by z would not give a
// distribution.
bool isUsableSum(double z) {
    return std::isfinite(z) && z > 0.0;
}

// The matrix routines take 32-bit sizes.
void requireBlasRange(std::size_t value, const char *message) {
    if (value > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw ASRError::processingFailed(message);
}

// Reads values[0] unconditionally, so count must be at least 1.
double maximumOf(const double *values, std::size_t count) {
    double m = values[0];
    for (std::size_t i = 1; i < count; ++i)
        if (values[i] > m)
            m = values[i];
    return m;
}

// Turns `values` into a softmax in place; returns the log of the normalizer, or only the maximum when the
// exponential sum is not finite and positive, in which case the row becomes uniform.
double softmaxInPlace(double *values, std::size_t count) {
    // Subtracting the maximum makes the largest exponent 0, so big log scores cannot overflow. For
    // 1000 and 999 the terms are 1 and about 0.368, and the returned log normalizer is 1000 +
    // log(1.368), about 1000.313.
    const double m = maximumOf(values, count);
    double z = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        values[i] = std::exp(values[i] - m);
        z += values[i];
    }
    if (!isUsableSum(z)) {
        std::fill(values, values + count, 1.0 / static_cast<double>(count));
        return m;
    }
    for (std::size_t i = 0; i < count; ++i)
        values[i] /= z;
    return m + std::log(z);
}

// Scales the entries to sum to 1: 2 and 6 become 0.25 and 0.75. When the sum is unusable, as for
// two zeros, each entry becomes 1 / count instead.
void normalizeOrUniform(double *values, std::size_t count) {
    double z = 0.0;
    for (std::size_t i = 0; i < count; ++i)
        z += values[i];
    if (!isUsableSum(z)) {
        std::fill(values, values + count, 1.0 / static_cast<double>(count));
        return;
    }
    for (std::size_t i = 0; i < count; ++i)
        values[i] /= z;
}

std::string histogramText(const std::map<int, int> &histogram) {
    std::string text = "[";
    for (const auto &[label, count] : histogram) {
        if (text.size() > 1)
            text += ", ";
        text += std::to_string(label) + ": " + std::to_string(count);
    }
    return text + "]";
}

} // namespace

VBxParameters VBxParameters::from(const OfflineDiarizerConfig &config) {
    return {config.clustering.warmStartFa, config.clustering.warmStartFb, config.vbx.maxIterations,
            config.vbx.convergenceTolerance};
}

VBxClustering::VBxClustering(VBxParameters parameters, std::vector<double> phi)
    : parameters_(parameters), phi_(std::move(phi)), logger_("OfflineVBx"),
      signposter_("com.sonvale.diarization", platform::log::kPointsOfInterest) {}

VBxOutput VBxClustering::refine(const std::vector<std::vector<double>> &rhoFeatures,
                                const std::vector<int> &initialClusters) const {
    if (rhoFeatures.empty())
        return emptyOutput();
    const std::size_t dimension = rhoFeatures.front().size();
    if (dimension == 0) {
        logger_.error("VBx received empty feature vectors");
        return emptyOutput();
    }
    const auto interval = signposter_.beginInterval("VBx Clustering Algorithm");
    const std::size_t frameCount = rhoFeatures.size();
    // All rows must share one length, because they are flattened below and then addressed as t *
    // dimension + d.
    for (std::size_t t = 0; t < frameCount; ++t) {
        if (rhoFeatures[t].size() != dimension) {
            logger_.error("VBx feature vector " + std::to_string(t) + " has " + std::to_string(rhoFeatures[t].size()) +
                          " values, expected " + std::to_string(dimension));
            return emptyOutput();
        }
    }
    // Fewer labels than vectors is accepted: the unlabelled rows stay zero here and become uniform
    // in the softmax at the start of runVBx.
    if (initialClusters.size() > frameCount) {
        logger_.error("VBx received " + std::to_string(initialClusters.size()) + " warm-start labels for " +
                      std::to_string(frameCount) + " feature vectors");
        return emptyOutput();
    }

    std::vector<double> phi = phi_;
    if (phi.size() != dimension) {
        logger_.warning("PLDA psi dimension (" + std::to_string(phi.size()) + ") mismatches rho dimension (" +
                        std::to_string(dimension) + "); falling back to identity");
        phi.assign(dimension, 1.0);
    }

    std::map<int, int> histogram;
    for (int label : initialClusters)
        ++histogram[label];
    // One slot per distinct label, and at least one slot so that the divisions by speakerCount
    // below are valid.
    const std::size_t speakerCount = std::max<std::size_t>(histogram.size(), 1);
    logger_.debug("VBx warm start clusters: " + std::to_string(speakerCount) +
                  " histogram: " + histogramText(histogram));

    std::vector<double> features;
    features.reserve(frameCount * dimension);
    for (const auto &vector : rhoFeatures)
        features.insert(features.end(), vector.begin(), vector.end());

    std::vector<double> initialGamma(frameCount * speakerCount, 0.0);
    if (initialClusters.empty()) {
        std::fill(initialGamma.begin(), initialGamma.end(), 1.0 / static_cast<double>(speakerCount));
    } else {
        // Labels serve directly as slot numbers, so one outside the range is clamped to keep the
        // write inside its row: with three slots, 5 goes to slot 2 and -1 to slot 0.
        const int lastSlot = static_cast<int>(speakerCount) - 1;
        for (std::size_t t = 0; t < initialClusters.size(); ++t)
            initialGamma[t * speakerCount + static_cast<std::size_t>(std::clamp(initialClusters[t], 0, lastSlot))] =
                1.0;
    }

    Posteriors posteriors;
    try {
        posteriors = runVBx(features, frameCount, dimension, phi, initialGamma, speakerCount, parameters_.maxIterations,
                            parameters_.convergenceTolerance, parameters_.Fa, parameters_.Fb, initSmoothing);
    } catch (const std::exception &error) {
        // initialGamma was passed by const reference and is still intact, so the warm start can
        // stand in for the result, with uniform priors and no elbos.
        logger_.error(std::string("VBx failed to prepare BLAS arguments: ") + error.what());
        posteriors = {initialGamma, std::vector<double>(speakerCount, 1.0 / static_cast<double>(speakerCount)), {}};
    }

    auto gamma = reshapeGamma(posteriors.gamma, frameCount, speakerCount);
    std::vector<int> hardLabels;
    hardLabels.reserve(frameCount);
    // A tie goes to the lower slot, so a uniform row gets label 0.
    for (const auto &row : gamma)
        hardLabels.push_back(firstMaximumIndex(row.data(), row.size()));

    if (posteriors.pi.empty()) {
        logger_.debug("VBx mixture weights unavailable");
    } else {
        const auto [minimum, maximum] = std::minmax_element(posteriors.pi.begin(), posteriors.pi.end());
        logger_.debug("VBx mixture weights \u2013 min: " + platform::formatNumber(*minimum) + ", max: " +
                      platform::formatNumber(*maximum) + ", count: " + std::to_string(posteriors.pi.size()));
    }
    return VBxOutput(std::move(gamma), std::move(posteriors.pi), {std::move(hardLabels)}, {},
                     static_cast<int>(speakerCount), std::move(posteriors.elbos));
}

// Repeats two steps until the evidence bound settles: it derives the speaker posteriors (variances
// invL, means alpha) from gamma, then gamma and pi from those posteriors. With maxIterations at 0
// or below, it returns the smoothed warm start, uniform priors and no elbos.
VBxClustering::Posteriors VBxClustering::runVBx(const std::vector<double> &features, std::size_t frameCount,
                                                std::size_t dimension, const std::vector<double> &phi,
                                                const std::vector<double> &initialGamma, std::size_t speakerCount,
                                                std::int64_t maxIterations, double epsilon, double Fa, double Fb,
                                                double smoothing) const {
    requireBlasRange(frameCount, "VBx frame count exceeds supported range");
    requireBlasRange(speakerCount, "VBx speaker count exceeds supported range");
    requireBlasRange(dimension, "VBx feature dimension exceeds supported range");
    const std::size_t T = frameCount;
    const std::size_t S = speakerCount;
    const std::size_t D = dimension;
    const auto blasT = static_cast<blasint>(T);
    const auto blasS = static_cast<blasint>(S);
    const auto blasD = static_cast<blasint>(D);

    Posteriors result{initialGamma, std::vector<double>(S, 1.0 / static_cast<double>(S)), {}};
    std::vector<double> &gamma = result.gamma;
    std::vector<double> &pi = result.pi;
    // Softens the one-hot rows so that frames can still change speaker: with smoothing 7 and three
    // slots, the labelled slot gets about 0.998 and the others about 0.0009 each. A negative
    // smoothing skips this step.
    if (smoothing >= 0.0) {
        for (std::size_t t = 0; t < T; ++t) {
            double *row = gamma.data() + t * S;
            for (std::size_t s = 0; s < S; ++s)
                row[s] *= smoothing;
            softmaxInPlace(row, S);
        }
    }
    // Matters when smoothing was skipped, since the incoming rows may then be all zero or not sum
    // to 1.
    for (std::size_t t = 0; t < T; ++t)
        normalizeOrUniform(gamma.data() + t * S, S);

    std::vector<double> flooredPhi(D);
    for (std::size_t d = 0; d < D; ++d)
        flooredPhi[d] = phi[d] <= kPhiFloor ? kPhiFloor : phi[d];
    std::vector<double> rho(T * D);
    std::vector<double> G(T);
    for (std::size_t t = 0; t < T; ++t) {
        double squares = 0.0;
        for (std::size_t d = 0; d < D; ++d) {
            const double x = features[t * D + d];
            // Scaling by the square root of phi moves the across-speaker variance into the
            // features, which lets the speaker variables have a standard normal prior.
            rho[t * D + d] = x * std::sqrt(flooredPhi[d]);
            squares += x * x;
        }
        // Log density of the frame under a standard normal. Being the same for every speaker, it
        // does not affect the responsibilities, but it does count in the evidence.
        G[t] = -0.5 * (squares + static_cast<double>(D) * kLogTwoPi);
    }

    const std::vector<double> ones(T, 1.0);
    std::vector<double> Ns(S);
    std::vector<double> invL(S * D);
    std::vector<double> alpha(S * D);
    std::vector<double> q(S);
    std::vector<double> L(T * S);
    std::vector<double> logPi(S);
    const double ratio = Fa / Fb;
    double previousElbo = 0.0;
    for (std::int64_t it = 0; it < maxIterations; ++it) {
        // Multiplying the transposed gamma by a vector of ones sums its columns, which gives the
        // soft number of frames held by each speaker.
        cblas_dgemv(CblasRowMajor, CblasTrans, blasT, blasS, 1.0, gamma.data(), blasS, ones.data(), 1, 0.0, Ns.data(),
                    1);
        for (std::size_t s = 0; s < S; ++s) {
            for (std::size_t d = 0; d < D; ++d) {
                // The posterior precision is the unit prior plus the weighted frame count. With Fa
                // 0.07 and Fb 0.8 the ratio is 0.0875, so 100 frames at a phi of 2 give 18.5 and a
                // variance of about 0.054.
                const double precision = 1.0 + ratio * Ns[s] * flooredPhi[d];
                invL[s * D + d] = precision <= kPrecisionFloor ? 1e12 : 1.0 / precision;
            }
        }
        // alpha first receives the gamma-weighted sums of rho, one row per speaker; the loop below
        // turns them into posterior means in place.
        cblas_dgemm(CblasRowMajor, CblasTrans, CblasNoTrans, blasS, blasD, blasT, 1.0, gamma.data(), blasS, rho.data(),
                    blasD, 0.0, alpha.data(), blasD);
        for (std::size_t s = 0; s < S; ++s) {
            double sum = 0.0;
            for (std::size_t d = 0; d < D; ++d) {
                double &a = alpha[s * D + d];
                a = ratio * invL[s * D + d] * a;
                // Mean squared plus variance is the expected square of the speaker variable, so an
                // uncertain speaker pays a larger penalty in the frame scores.
                sum += (a * a + invL[s * D + d]) * flooredPhi[d];
            }
            q[s] = sum;
        }
        // L becomes T × S: the dot product of each frame's rho with each speaker's mean.
        cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, blasT, blasS, blasD, 1.0, rho.data(), blasD, alpha.data(),
                    blasD, 0.0, L.data(), blasS);
        for (std::size_t s = 0; s < S; ++s)
            logPi[s] = std::log(pi[s] > kPriorFloor ? pi[s] : kPriorFloor); // a NaN prior also takes the floor

        double logEvidence = 0.0;
        for (std::size_t t = 0; t < T; ++t) {
            double *row = L.data() + t * S;
            // Fa scales the log likelihood but not the log prior, so a value below 1 makes a frame
            // weigh less than a full independent observation.
            for (std::size_t s = 0; s < S; ++s)
                row[s] = Fa * (row[s] - 0.5 * q[s] + G[t]) + logPi[s];
            // The softmax overwrites the scores with responsibilities and returns the log
            // normalizer, which is this frame's share of the evidence.
            logEvidence += softmaxInPlace(row, S);
            std::copy(row, row + S, gamma.data() + t * S);
        }
        // The priors follow the new responsibilities. A speaker that attracts few frames gets a
        // smaller prior, which lowers its scores in the next pass; this is how surplus slots fade
        // out.
        cblas_dgemv(CblasRowMajor, CblasTrans, blasT, blasS, 1.0, gamma.data(), blasS, ones.data(), 1, 0.0, pi.data(),
                    1);
        normalizeOrUniform(pi.data(), S);

        double logInvLSum = 0.0;
        double invLSum = 0.0;
        double alphaSquares = 0.0;
        for (std::size_t i = 0; i < S * D; ++i) {
            logInvLSum += std::log(invL[i]);
            invLSum += invL[i];
            alphaSquares += alpha[i] * alpha[i];
        }
        // The bound is the log evidence minus Fb times the divergence of the speaker posteriors
        // from their standard normal prior. A speaker without frames has variances of 1 and means
        // of 0, so its terms cancel to zero.
        const double elbo = logEvidence + 0.5 * Fb * (logInvLSum - invLSum - alphaSquares + static_cast<double>(D * S));
        result.elbos.push_back(elbo);
        // The first pass has no earlier bound to compare with, so convergence can stop the loop
        // from the second pass on. The test uses the absolute change, so a small drop ends it as
        // well as a small rise.
        if (it > 0 && std::abs(elbo - previousElbo) < epsilon)
            break;
        previousElbo = elbo;
    }
    return result;
}

// Expects gamma to hold at least frameCount * speakerCount values; row t is copied from offset t *
// speakerCount.
std::vector<std::vector<double>> VBxClustering::reshapeGamma(const std::vector<double> &gamma, std::size_t frameCount,
                                                             std::size_t speakerCount) {
    std::vector<std::vector<double>> rows;
    rows.reserve(frameCount);
    for (std::size_t t = 0; t < frameCount; ++t) {
        const auto begin = gamma.begin() + static_cast<std::ptrdiff_t>(t * speakerCount);
        rows.emplace_back(begin, begin + static_cast<std::ptrdiff_t>(speakerCount));
    }
    return rows;
}

} // namespace sonvale
