// The clustering stage of the offline diarizer: warm start, VBx, speaker-count constraints, centroids,
// one-to-one assignment per window, reconstruction, export and timings.
#include "Sonvale/Diarizer/Offline/OfflineDiarizerManager.hpp"

#include "Sonvale/Diarizer/Offline/AHCClustering.hpp"
#include "Sonvale/Diarizer/Offline/ConstrainedClusterAssignment.hpp"
#include "Sonvale/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "Sonvale/Diarizer/Offline/OfflineEmbeddingExtractor.hpp"
#include "Sonvale/Diarizer/Offline/OfflineReconstruction.hpp"
#include "Sonvale/Diarizer/Offline/PLDATransform.hpp"
#include "Sonvale/Diarizer/Offline/SpeakerCountConstraints.hpp"
#include "Sonvale/Diarizer/Offline/VBxClustering.hpp"
#include "platform/core/NumberFormat.hpp"
#include "Sonvale/Shared/SecondsSince.hpp"

#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>

namespace sonvale {
namespace {

using Clock = std::chrono::steady_clock;
using Vector = std::vector<double>;
using Matrix = std::vector<Vector>;

// An empty vector passes, because all_of over no elements is true.
bool allFinite(const std::vector<float> &values) {
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

// Records whose embedding is all finite; every record when none is.
std::vector<std::size_t> selectTrainingEmbeddings(const std::vector<TimedEmbedding> &timedEmbeddings) {
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < timedEmbeddings.size(); ++i)
        if (allFinite(timedEmbeddings[i].embedding256))
            indices.push_back(i);
    // Without this fallback a recording whose embeddings are all non-finite would have no training
    // set. Indices come out ascending in both cases, so training rows keep the order of the
    // records.
    if (indices.empty())
        for (std::size_t i = 0; i < timedEmbeddings.size(); ++i)
            indices.push_back(i);
    return indices;
}

// Copies the chosen elements in index order. Each index must be below values.size(), which is not
// checked. Calling it on embeddings and rho with the same indices keeps their rows aligned.
template <typename T> std::vector<T> pick(const std::vector<T> &values, const std::vector<std::size_t> &indices) {
    std::vector<T> picked;
    picked.reserve(indices.size());
    for (const auto index : indices)
        picked.push_back(values[index]);
    return picked;
}

// sum += scale × value, through BLAS; every vector of one computation has the first one's length.
void accumulate(Vector &sum, const Vector &value, double scale) {
    // Checked first because daxpy relies on the length it is given and would read past the end of
    // a shorter value.
    if (value.size() != sum.size())
        throw OfflineDiarizationError::processingFailed("Embeddings of unequal length cannot share a centroid");
    cblas_daxpy(static_cast<int>(sum.size()), scale, value.data(), 1, sum.data(), 1);
}

// Plain mean of the members of each label. A centroid's position equals its label only when labels
// run from 0 without gaps: labels {0, 2, 0} give two centroids, and label 2's mean sits at
// position 1.
Matrix computeCentroidsFromClusters(const Matrix &embeddings, const std::vector<int> &clusters) {
    if (embeddings.empty() || embeddings.size() != clusters.size())
        return {};
    std::map<int, std::pair<Vector, std::size_t>> sums; // ascending labels give the centroid order
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        // try_emplace creates the zero sum only for a label not seen before and otherwise returns
        // the existing entry, so later members add to it.
        auto [entry, added] = sums.try_emplace(clusters[i], Vector(embeddings[i].size(), 0.0), 0);
        accumulate(entry->second.first, embeddings[i], 1.0);
        ++entry->second.second;
    }
    Matrix centroids;
    for (auto &[label, sum] : sums) {
        for (auto &value : sum.first)
            value /= static_cast<double>(sum.second);
        centroids.push_back(std::move(sum.first));
    }
    return centroids;
}

// Responsibility-weighted means of the training embeddings, one per slot with a prior above the floor.
Matrix centroidsFromPosteriors(const Matrix &trainingEmbeddings, const VBxOutput &output) {
    // front() needs at least one training embedding; computeCentroids returns before calling this
    // when there is none.
    const std::size_t dimension = trainingEmbeddings.front().size();
    const std::size_t rows = std::min(trainingEmbeddings.size(), output.gamma().size());
    Matrix centroids;
    for (std::size_t slot = 0; slot < output.pi().size(); ++slot) {
        // Negated so that a NaN prior is skipped too. Skipped slots leave no gap: if only slots 0
        // and 2 are active, slot 2's mean becomes centroid 1.
        if (!(output.pi()[slot] > VBxOutput::activeClusterEpsilon))
            continue;
        Vector sum(dimension, 0.0);
        double weight = 0;
        for (std::size_t j = 0; j < rows; ++j) {
            const auto &gammaRow = output.gamma()[j];
            if (slot >= gammaRow.size())
                throw OfflineDiarizationError::processingFailed("VBx responsibilities lack an active speaker slot");
            // Zero and NaN responsibilities fail this test and add nothing. Weights 0.75 and 0.25
            // on values 2 and 6 sum to 3 with total weight 1, so the mean is 3.
            if (gammaRow[slot] > 0) {
                accumulate(sum, trainingEmbeddings[j], gammaRow[slot]);
                weight += gammaRow[slot];
            }
        }
        // An active slot without any positive responsibility becomes a zero vector. Dividing would
        // give 0/0, a NaN centroid.
        if (weight == 0)
            sum.assign(dimension, 0.0);
        else
            for (auto &value : sum)
                value /= weight;
        centroids.push_back(std::move(sum));
    }
    return centroids;
}

// Takes the first usable source: the centroids of an adjusted output, then the posterior means,
// then the means of the initial clusters. An empty result makes cluster() fall back to one overall
// mean.
Matrix computeCentroids(const Matrix &trainingEmbeddings, const VBxOutput &output,
                        const std::vector<int> &initialClusters) {
    if (trainingEmbeddings.empty())
        return {};
    if (output.wasAdjusted() && !output.centroids().empty())
        return output.centroids();
    // Both tables are needed, since pi selects the slots and gamma weighs the embeddings. If no
    // slot is active, the result is empty and control falls through to the initial labels.
    if (!output.gamma().empty() && !output.pi().empty()) {
        auto centroids = centroidsFromPosteriors(trainingEmbeddings, output);
        if (!centroids.empty())
            return centroids;
    }
    return computeCentroidsFromClusters(trainingEmbeddings, initialClusters);
}

// Returns a single centroid, the mean of all embeddings, so assignEmbeddings then puts every
// record into cluster 0.
Matrix computeFallbackCentroids(const Matrix &embeddings) {
    if (embeddings.empty())
        return {};
    Vector sum(embeddings.front().size(), 0.0);
    for (const auto &embedding : embeddings)
        accumulate(sum, embedding, 1.0);
    for (auto &value : sum)
        value /= static_cast<double>(embeddings.size());
    return {sum};
}

// Unit length when the squared norm is positive (NaN stays NaN); unchanged otherwise.
Vector normalized(Vector vector) {
    // For (3, 4) the squared norm is 25 and the result (0.6, 0.8). An infinite component makes the
    // squared norm infinite, and infinity divided by infinity leaves NaN there, so such a vector
    // ends up scored like one holding NaN.
    const double squared = cblas_ddot(static_cast<int>(vector.size()), vector.data(), 1, vector.data(), 1);
    if (squared > 0 || std::isnan(squared)) {
        const double norm = std::sqrt(squared);
        for (auto &value : vector)
            value /= norm;
    }
    return vector;
}

// Cosine similarity of every embedding with every centroid.
Matrix centroidScores(const Matrix &embeddings, const Matrix &centroids) {
    // Centroids are scaled once here instead of once per embedding. With both sides at unit
    // length, the dot product below is the cosine similarity.
    Matrix unitCentroids;
    unitCentroids.reserve(centroids.size());
    for (const auto &centroid : centroids)
        unitCentroids.push_back(normalized(centroid));
    Matrix scores(embeddings.size(), Vector(centroids.size(), 0.0));
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        if (embeddings[i].empty())
            continue;
        const auto unit = normalized(embeddings[i]);
        // A centroid of another length keeps the initial score 0, because ddot would read beyond
        // the shorter vector.
        for (std::size_t c = 0; c < unitCentroids.size(); ++c)
            if (unitCentroids[c].size() == unit.size())
                scores[i][c] = cblas_ddot(static_cast<int>(unit.size()), unit.data(), 1, unitCentroids[c].data(), 1);
    }
    return scores;
}

// Each embedding's most similar centroid; the first maximum wins and a row of NaN gives 0.
std::vector<int> assignEmbeddings(const Matrix &embeddings, const Matrix &centroids) {
    // The zeros only keep one entry per embedding. With no clusters, buildChunkAssignments rejects
    // index 0 and leaves its table unfilled.
    if (centroids.empty())
        return std::vector<int>(embeddings.size(), 0);
    const auto scores = centroidScores(embeddings, centroids);
    std::vector<int> assignments;
    assignments.reserve(scores.size());
    for (const auto &row : scores) {
        int best = 0;
        double bestScore = -std::numeric_limits<double>::infinity();
        // The strict comparison gives ties to the lower index, so {-0.4, 0.7, 0.7} yields 1.
        // Starting from minus infinity lets a row of negative scores still pick its largest.
        for (std::size_t c = 0; c < row.size(); ++c)
            if (row[c] > bestScore) {
                bestScore = row[c];
                best = static_cast<int>(c);
            }
        assignments.push_back(best);
    }
    return assignments;
}

// Turns the flat list of assignments into a table indexed by chunk and then by speaker, the form
// reconstruction takes. A cell that receives no valid cluster stays at -2, and if two records name
// the same cell, the later one wins.
std::vector<std::vector<int>> buildChunkAssignments(const SegmentationOutput &segmentation,
                                                    const std::vector<TimedEmbedding> &timedEmbeddings,
                                                    const std::vector<int> &assignments, std::size_t clusterCount) {
    // Negative counts are clamped before the conversion to an unsigned size, where they would wrap
    // to huge table dimensions.
    const auto chunks = static_cast<std::size_t>(std::max<std::int64_t>(segmentation.numChunks, 0));
    const auto speakers = std::max<std::int64_t>(segmentation.numSpeakers, 0);
    std::vector<std::vector<int>> table(chunks, std::vector<int>(static_cast<std::size_t>(speakers), -2));
    for (std::size_t i = 0; i < std::min(timedEmbeddings.size(), assignments.size()); ++i) {
        const auto chunk = timedEmbeddings[i].chunkIndex;
        const auto speaker = timedEmbeddings[i].speakerIndex;
        const int cluster = assignments[i];
        // The signed tests come before the casts because a negative index would wrap when
        // converted. A record outside the table, or with a cluster outside [0, clusterCount), is
        // ignored, so each stored cluster is a valid centroid index.
        if (chunk >= 0 && static_cast<std::size_t>(chunk) < chunks && speaker >= 0 && speaker < speakers &&
            cluster >= 0 && static_cast<std::size_t>(cluster) < clusterCount)
            table[static_cast<std::size_t>(chunk)][static_cast<std::size_t>(speaker)] = cluster;
    }
    return table;
}

std::vector<ChunkEmbedding> buildPublicChunkEmbeddings(const std::vector<TimedEmbedding> &timedEmbeddings,
                                                       const std::vector<int> &assignments, const AppLogger &logger) {
    // The loop below reads both lists by the same index, so unequal lengths end in a warning and
    // an empty list instead of a read out of range.
    if (timedEmbeddings.size() != assignments.size()) {
        logger.warning("buildPublicChunkEmbeddings: timedEmbeddings.count (" + std::to_string(timedEmbeddings.size()) +
                       ") != assignments.count (" + std::to_string(assignments.size()) +
                       "); chunkEmbeddings will be empty");
        return {};
    }
    std::vector<ChunkEmbedding> chunkEmbeddings;
    chunkEmbeddings.reserve(timedEmbeddings.size());
    for (std::size_t i = 0; i < timedEmbeddings.size(); ++i) {
        const auto &record = timedEmbeddings[i];
        // Published speaker names count from one: cluster 0 becomes S1 and cluster 1 becomes S2.
        chunkEmbeddings.emplace_back("S" + std::to_string(assignments[i] + 1), record.chunkIndex, record.speakerIndex,
                                     record.startTime, record.endTime, record.embedding256, record.rho128);
    }
    return chunkEmbeddings;
}

// Counts per cluster in ascending order for the debug log: {0, 1, 0, 2} gives "[0: 2, 1: 1, 2:
// 1]".
std::string histogramText(const std::vector<int> &assignments) {
    std::map<int, std::size_t> counts;
    for (const int cluster : assignments)
        ++counts[cluster];
    std::string text = "[";
    for (const auto &[cluster, count] : counts) {
        if (text.size() > 1)
            text += ", ";
        text += std::to_string(cluster) + ": " + std::to_string(count);
    }
    return text + "]";
}

// Tests whether a setting is present, not its value, so a count of 0 still counts as set.
bool hasSpeakerCountSettings(const OfflineDiarizerConfig::Clustering &clustering) {
    return clustering.numSpeakers || clustering.minSpeakers || clustering.maxSpeakers;
}

VBxOutput labelsOnlyOutput(const std::vector<int> &labels) {
    // The count is the highest label plus one, so {0, 2} gives 3 although label 1 is unused. The
    // empty case is separate because max_element would return an end iterator that must not be
    // dereferenced.
    const int clusters = labels.empty() ? 0 : *std::max_element(labels.begin(), labels.end()) + 1;
    return VBxOutput({}, {}, {labels}, {}, clusters, {});
}

} // namespace

// Training uses only the selected embeddings, while scoring and assignment cover all records.
// Embeddings, rho, chunk indices and assignments therefore share the index of timedEmbeddings, and
// reordering one of them would attach speakers to the wrong records.
DiarizationResult OfflineDiarizerManager::cluster(const PreparedDiarization &prepared) const {
    if (!models_)
        throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
    const auto stageStart = Clock::now();
    const auto pldaTransform = std::make_shared<const PLDATransform>(models_->pldaRhoModel(), models_->pldaPsi());
    const auto &timedEmbeddings = prepared.timedEmbeddings;
    // From here on there is at least one record, so the fallback further down can always form a
    // centroid.
    if (timedEmbeddings.empty())
        throw OfflineDiarizationError::noSpeechDetected();

    Matrix embeddings;
    Matrix rho;
    embeddings.reserve(timedEmbeddings.size());
    rho.reserve(timedEmbeddings.size());
    for (const auto &record : timedEmbeddings) {
        embeddings.emplace_back(record.embedding256.begin(), record.embedding256.end());
        rho.push_back(record.rho128);
    }
    const auto clusteringStart = Clock::now();

    const auto trainingIndices = selectTrainingEmbeddings(timedEmbeddings);
    const auto trainingEmbeddings = pick(embeddings, trainingIndices);
    const auto trainingRho = pick(rho, trainingIndices);
    logger_.debug("Clustering will use " + std::to_string(trainingEmbeddings.size()) + "/" +
                  std::to_string(embeddings.size()) + " embeddings (NaN filtered)");
    if (const auto nonFinite = embeddings.size() - trainingEmbeddings.size(); nonFinite > 0)
        logger_.warning(std::to_string(nonFinite) +
                        " embeddings hold non-finite values; they are assigned to speakers without training them");

    std::vector<int> labels;
    // A single embedding has nothing to be merged with and forms cluster 0 by itself.
    if (trainingEmbeddings.size() >= 2)
        labels = AHCClustering().cluster(trainingEmbeddings, config_.clustering.threshold);
    else if (trainingEmbeddings.size() == 1)
        labels = {0};

    VBxOutput vbxOutput;
    if (!trainingRho.empty() && !labels.empty()) {
        // Stays empty when no speaker count is configured. Otherwise the limits are resolved
        // against the number of training embeddings, not of all records.
        std::optional<SpeakerCountConstraints> constraints;
        if (hasSpeakerCountSettings(config_.clustering))
            constraints = SpeakerCountConstraints::resolve(
                static_cast<std::int64_t>(trainingEmbeddings.size()), config_.clustering.numSpeakers,
                config_.clustering.minSpeakers, config_.clustering.maxSpeakers);
        // Refinement works on the rho vectors, starting from the AHC labels. The constraint step
        // gets the 256-value embeddings instead, the space in which centroids are later compared
        // with records.
        const VBxClustering vbx(VBxParameters::from(config_), pldaTransform->phiParameters());
        vbxOutput = VBxClustering::applyConstraints(vbx.refine(trainingRho, labels), trainingEmbeddings, constraints);
    } else {
        vbxOutput = labelsOnlyOutput(labels);
    }

    auto centroids = computeCentroids(trainingEmbeddings, vbxOutput, labels);
    if (centroids.empty())
        centroids = computeFallbackCentroids(embeddings);

    std::vector<int> assignments;
    // One-to-one assignment needs at least two centroids to choose between. An output adjusted to
    // the speaker-count limits takes the plain nearest-centroid route, where several speakers of
    // one window may share a cluster.
    if (config_.clustering.constrainedAssignment && !vbxOutput.wasAdjusted() && centroids.size() >= 2) {
        std::vector<std::int64_t> chunkIndices;
        chunkIndices.reserve(timedEmbeddings.size());
        for (const auto &record : timedEmbeddings)
            chunkIndices.push_back(record.chunkIndex);
        // Score rows and chunk indices are parallel, which is how the assignment knows which
        // records belong to the same window.
        assignments = ConstrainedClusterAssignment::assign(centroidScores(embeddings, centroids), chunkIndices);
    } else {
        assignments = assignEmbeddings(embeddings, centroids);
    }
    const auto chunkAssignments =
        buildChunkAssignments(prepared.segmentation, timedEmbeddings, assignments, centroids.size());
    // Read before reconstruction and export, so their time counts as post-processing and not as
    // clustering.
    const double clusteringSeconds = secondsSince(clusteringStart);
    if (assignments.empty())
        logger_.debug("Clustering completed in " + platform::formatNumber(clusteringSeconds) + "s with no assignments");
    else
        logger_.debug("Clustering completed in " + platform::formatNumber(clusteringSeconds) + "s with " +
                      std::to_string(centroids.size()) +
                      " centroids (assignment histogram: " + histogramText(assignments) + ")");

    SpanEmbedder spanEmbedder;
    // The embedder is set only if the feature is on, there are centroids to compare with and the
    // audio is still available. The lambda holds the extractor by shared pointer, which keeps it
    // alive after this block ends.
    if (config_.zeroVoteReembed.enabled && !centroids.empty() && prepared.audioSource) {
        auto extractor = std::make_shared<const OfflineEmbeddingExtractor>(
            models_->fbankModel(), models_->embeddingModel(), pldaTransform, config_);
        spanEmbedder = [extractor, source = prepared.audioSource](
                           double startSeconds, double endSeconds) -> std::optional<std::vector<float>> {
            try {
                return extractor->embedSpan(*source, startSeconds, endSeconds);
            } catch (const std::exception &) {
                // The stretch keeps its earlier clusters; reconstruction logs what it re-embedded.
                return std::nullopt;
            }
        };
    }
    const OfflineReconstruction reconstruction(config_, AppLogger("OfflineReconstruction"));
    auto segments = reconstruction.buildSegments(prepared.segmentation, chunkAssignments, centroids, spanEmbedder);
    // Built from the finished segments, so it has to run before they are moved into the result.
    auto speakerDatabase = OfflineReconstruction::buildSpeakerDatabase(segments);

    if (const auto &path = config_.exportConfig.embeddingsPath)
        exportEmbeddings(timedEmbeddings, assignments, *path);
    // Stays unset when exposure is off, which callers can tell apart from the empty list returned
    // on a length mismatch.
    std::optional<std::vector<ChunkEmbedding>> chunkEmbeddings;
    if (config_.exposeChunkEmbeddings)
        chunkEmbeddings = buildPublicChunkEmbeddings(timedEmbeddings, assignments, logger_);

    const double stageSeconds = secondsSince(stageStart);
    // Wall time of both stages minus the separately reported parts: preparation 10 s and this
    // stage 4 s, less segmentation 6 s, embedding 3 s and clustering 1 s, leave 4 s.
    double postProcessing = prepared.prepareWallSeconds + stageSeconds - prepared.segmentationSeconds -
                            prepared.embeddingExtractionSeconds - clusteringSeconds;
    // The difference turns negative if the measured parts overlapped in time and so add up to more
    // than the wall time. The negated test also turns NaN into 0.
    if (!(postProcessing >= 0))
        postProcessing = 0;
    PipelineTimings timings(models_->compilationDuration(), prepared.audioLoadingSeconds, prepared.segmentationSeconds,
                            prepared.embeddingExtractionSeconds, clusteringSeconds, postProcessing);
    return DiarizationResult(std::move(segments), std::move(speakerDatabase), std::move(chunkEmbeddings), timings);
}

} // namespace sonvale
