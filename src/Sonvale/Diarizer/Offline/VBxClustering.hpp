#pragma once

#include "Sonvale/Diarizer/Offline/SpeakerCountConstraints.hpp"
#include "Sonvale/Diarizer/Offline/VBxOutput.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "platform/log/Signposter.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace sonvale {

struct OfflineDiarizerConfig;

// The settings VBx reads from the offline diarizer configuration.
struct VBxParameters {
    double Fa = 0.07;                   // clustering.warmStartFa
    double Fb = 0.8;                    // clustering.warmStartFb
    std::int64_t maxIterations = 20;    // vbx.maxIterations
    double convergenceTolerance = 1e-4; // vbx.convergenceTolerance

    static VBxParameters from(const OfflineDiarizerConfig &config);
};

// VBx refinement of the warm-start partition: variational Bayes over a PLDA model with zero mean, diagonal
// across-speaker covariance phi and identity within-speaker covariance, every embedding an independent frame.
// Speakers whose prior falls to about zero drop out, which decides the speaker count.
class VBxClustering {
public:
    // `phi` is the PLDA parameter vector psi, one value per rho dimension.
    VBxClustering(VBxParameters parameters, std::vector<double> phi);

    // Never throws: every failure is logged and answered with a usable output.
    VBxOutput refine(const std::vector<std::vector<double>> &rhoFeatures,
                     const std::vector<int> &initialClusters) const;

    // Replaces the clustering by k-means on the unit-normalized training embeddings when the speaker count
    // lies outside the constraints, moving the count to the nearest bound.
    static VBxOutput applyConstraints(const VBxOutput &output,
                                      const std::vector<std::vector<double>> &trainingEmbeddings,
                                      const std::optional<SpeakerCountConstraints> &constraints);

    static constexpr double initSmoothing = 7.0;

private:
    struct Posteriors {
        std::vector<double> gamma; // T × S, row-major
        std::vector<double> pi;
        std::vector<double> elbos;
    };

    Posteriors runVBx(const std::vector<double> &features, std::size_t frameCount, std::size_t dimension,
                      const std::vector<double> &phi, const std::vector<double> &initialGamma, std::size_t speakerCount,
                      std::int64_t maxIterations, double epsilon, double Fa, double Fb, double smoothing) const;
    static std::vector<std::vector<double>> reshapeGamma(const std::vector<double> &gamma, std::size_t frameCount,
                                                         std::size_t speakerCount);
    static const AppLogger &constraintLogger();

    VBxParameters parameters_;
    std::vector<double> phi_;
    AppLogger logger_;
    platform::log::Signposter signposter_;
};

} // namespace sonvale
