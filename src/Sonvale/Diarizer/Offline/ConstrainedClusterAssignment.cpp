/*
 * Solves one assignment problem per window: rows are grouped by window index, each group's scores
 * go to the Hungarian solver, and the chosen columns are written back to the rows' original
 * positions. Windows are independent, so a cluster may be used again in another window.
 */
#include "Sonvale/Diarizer/Offline/ConstrainedClusterAssignment.hpp"

#include "Sonvale/Diarizer/HungarianAssignment.hpp"
#include "Sonvale/Diarizer/Offline/OfflineDiarizationError.hpp"

#include <map>
#include <string>

namespace sonvale::ConstrainedClusterAssignment {

std::vector<int> assign(const std::vector<std::vector<double>> &scores, const std::vector<std::int64_t> &chunkIndices) {
    if (scores.size() != chunkIndices.size())
        throw OfflineDiarizationError::processingFailed(
            "Constrained assignment needs one window index per score row (" + std::to_string(scores.size()) +
            " rows, " + std::to_string(chunkIndices.size()) + " indices)");
    // The −2 stays wherever the solver returns a negative column for a row.
    std::vector<int> assignments(scores.size(), -2);
    std::map<std::int64_t, std::vector<std::size_t>> rowsByWindow;
    for (std::size_t row = 0; row < chunkIndices.size(); ++row)
        rowsByWindow[chunkIndices[row]].push_back(row);
    for (const auto &[window, rows] : rowsByWindow) {
        std::vector<std::vector<double>> windowScores;
        windowScores.reserve(rows.size());
        // Copied in the order of rows, so that columns[k] belongs to rows[k].
        for (const auto row : rows)
            windowScores.push_back(scores[row]);
        const auto columns = HungarianAssignment::maxScoreAssignment(windowScores);
        for (std::size_t k = 0; k < rows.size(); ++k)
            if (columns[k] >= 0)
                assignments[rows[k]] = static_cast<int>(columns[k]);
    }
    return assignments;
}

} // namespace sonvale::ConstrainedClusterAssignment
