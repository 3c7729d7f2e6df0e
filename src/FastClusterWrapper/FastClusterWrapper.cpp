#include "FastClusterWrapper/FastClusterWrapper.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

namespace {

// Raised when a squared distance comes out NaN: the input held a non-finite value.
struct nan_error {};

constexpr std::size_t kSizeLimit = std::size_t{1} << 31;

constexpr std::size_t kLanes = 8;
constexpr std::size_t kChunk = 16;

// Squared distances from `shared` to each of eight rows. Each sum runs over the dimensions in order with one fused
// multiply-add per term, so a result never depends on which rows are computed together; eight independent chains
// hide the latency of the additions.
//
// With `bounds`, the work stops early once every lane's partial sum has reached its bound. Terms are never
// negative, so partial sums only grow: a stopped lane reports a partial sum that is already >= its bound, and a
// caller looking for a distance strictly below the bound loses nothing. Without bounds every sum is complete.
[[gnu::always_inline]] inline void boundedDistancesKernel(const double *shared, const double *const *rows,
                                                          std::size_t dimension, const double *bounds, double *out) {
    double sum[kLanes] = {};
    std::size_t d = 0;
    while (d < dimension) {
        const std::size_t end = std::min(dimension, d + kChunk);
        for (; d < end; ++d) {
            const double x = shared[d];
#pragma GCC unroll 8
            for (std::size_t lane = 0; lane < kLanes; ++lane) {
                const double diff = rows[lane][d] - x;
                sum[lane] = __builtin_fma(diff, diff, sum[lane]);
            }
        }
        if (bounds != nullptr) {
            bool allReached = true;
            for (std::size_t lane = 0; lane < kLanes; ++lane)
                allReached = allReached && sum[lane] >= bounds[lane];
            if (allReached)
                break;
        }
    }
    for (std::size_t lane = 0; lane < kLanes; ++lane)
        out[lane] = sum[lane];
}

__attribute__((target("fma"))) void boundedDistancesWithFmaUnit(const double *shared, const double *const *rows,
                                                                std::size_t dimension, const double *bounds,
                                                                double *out) {
    boundedDistancesKernel(shared, rows, dimension, bounds, out);
}

// Same results through the library's correctly rounded fma, for processors without the instruction.
void boundedDistancesPortable(const double *shared, const double *const *rows, std::size_t dimension,
                              const double *bounds, double *out) {
    boundedDistancesKernel(shared, rows, dimension, bounds, out);
}

using BoundedDistancesFunction = void (*)(const double *, const double *const *, std::size_t, const double *, double *);

BoundedDistancesFunction boundedDistances() {
    static const BoundedDistancesFunction chosen =
        __builtin_cpu_supports("fma") ? boundedDistancesWithFmaUnit : boundedDistancesPortable;
    return chosen;
}

void requireNumber(double distance) {
    if (std::isnan(distance))
        throw nan_error{};
}

bool allFinite(const double *values, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

// Observations and the centroids of merged nodes, with member counts. No distance matrix is kept: distances are
// computed from the stored vectors when needed.
class CentroidDissimilarity {
public:
    CentroidDissimilarity(const double *observations, std::size_t count, std::size_t dimension)
        : observations_(observations), dimension_(dimension), count_(count), mergedCentroids_((count - 1) * dimension),
          memberCounts_(2 * count - 1, 0) {
        std::fill(memberCounts_.begin(), memberCounts_.begin() + static_cast<std::ptrdiff_t>(count), 1);
        finite_ = allFinite(observations, count * dimension);
    }

    const double *row(std::size_t node) const {
        return node < count_ ? observations_ + node * dimension_
                             : mergedCentroids_.data() + (node - count_) * dimension_;
    }

    std::int32_t members(std::size_t node) const { return memberCounts_[node]; }

    double sqeuclidean_extended(std::size_t i, std::size_t j) const {
        const double *rows[kLanes];
        std::fill(std::begin(rows), std::end(rows), row(j));
        double distances[kLanes];
        boundedDistances()(row(i), rows, dimension_, nullptr, distances);
        requireNumber(distances[0]);
        return distances[0];
    }

    // Squared distances from `shared` to up to eight nodes. With finite vectors no distance can be NaN (terms are
    // never negative, so infinities only add up), and lanes may stop once they reach their bound; otherwise every
    // sum is completed so that the caller sees any NaN. Unused lanes must have a bound of -infinity.
    void distancesTo(const double *shared, const std::size_t *nodes, std::size_t count, const double *bounds,
                     double *out) const {
        const double *rows[kLanes];
        for (std::size_t lane = 0; lane < kLanes; ++lane)
            rows[lane] = row(nodes[lane < count ? lane : 0]);
        boundedDistances()(shared, rows, dimension_, finite_ ? bounds : nullptr, out);
    }

    // Node `created` becomes the member-weighted mean of nodes a and b.
    void merge(std::size_t a, std::size_t b, std::size_t created) {
        const double countA = memberCounts_[a];
        const double countB = memberCounts_[b];
        const double total = countA + countB;
        const double *centroidA = row(a);
        const double *centroidB = row(b);
        double *target = mergedCentroids_.data() + (created - count_) * dimension_;
        for (std::size_t d = 0; d < dimension_; ++d)
            target[d] = std::fma(centroidA[d], countA, centroidB[d] * countB) / total;
        memberCounts_[created] = memberCounts_[a] + memberCounts_[b];
        finite_ = finite_ && allFinite(target, dimension_);
    }

private:
    const double *observations_;
    std::size_t dimension_;
    std::size_t count_;
    std::vector<double> mergedCentroids_;
    std::vector<std::int32_t> memberCounts_;
    // Whether every stored vector is finite, which allows stopping a distance early.
    bool finite_ = true;
};

// Indexed min-heap of node ids keyed by an external list of distances. The comparisons below decide which of
// several equal distances merges first, so their exact form matters.
class binary_min_heap {
public:
    binary_min_heap(double *keys, std::size_t size, std::size_t capacity, std::size_t firstNode)
        : keys_(keys), nodeAt_(size), positionOf_(capacity), size_(size) {
        for (std::size_t p = 0; p < size; ++p) {
            nodeAt_[p] = firstNode + p;
            positionOf_[firstNode + p] = p;
        }
    }

    void heapify() {
        for (std::size_t p = size_ / 2; p-- > 0;)
            update_geq_(p);
    }

    std::size_t top() const { return nodeAt_[0]; }

    void update_geq(std::size_t node) { update_geq_(positionOf_[node]); }

    void remove(std::size_t node) {
        const std::size_t position = positionOf_[node];
        --size_;
        if (position == size_)
            return;
        const std::size_t moved = nodeAt_[size_];
        place(moved, position);
        if (keys_[moved] <= keys_[node])
            update_leq_(position);
        else
            update_geq_(position);
    }

    void replace(std::size_t oldNode, std::size_t newNode, double value) {
        const std::size_t position = positionOf_[oldNode];
        place(newNode, position);
        keys_[newNode] = value;
        if (value <= keys_[oldNode])
            update_leq_(position);
        else
            update_geq_(position);
    }

private:
    double key(std::size_t position) const { return keys_[nodeAt_[position]]; }

    void place(std::size_t node, std::size_t position) {
        nodeAt_[position] = node;
        positionOf_[node] = position;
    }

    void swap(std::size_t p, std::size_t q) {
        const std::size_t nodeP = nodeAt_[p];
        place(nodeAt_[q], p);
        place(nodeP, q);
    }

    void update_geq_(std::size_t p) {
        for (std::size_t l = 2 * p + 1; l < size_; l = 2 * p + 1) {
            const std::size_t r = l + 1;
            std::size_t child;
            if (key(l) >= key(p)) {
                if (r >= size_ || key(r) >= key(p))
                    return;
                child = r;
            } else {
                child = (r < size_ && key(r) < key(l)) ? r : l;
            }
            swap(p, child);
            p = child;
        }
    }

    void update_leq_(std::size_t p) {
        while (p > 0 && key(p) < key((p - 1) / 2)) {
            swap(p, (p - 1) / 2);
            p = (p - 1) / 2;
        }
    }

    double *keys_;
    std::vector<std::size_t> nodeAt_;
    std::vector<std::size_t> positionOf_;
    std::size_t size_;
};

// Active node ids in increasing order. Ids of clusters not created yet sit in the list from the start; every
// walk stops before the id it serves, so they are never visited. An id is inactive exactly when next is 0.
class doubly_linked_list {
public:
    explicit doubly_linked_list(std::size_t ids) : next_(ids + 1), previous_(ids + 1) {
        for (std::size_t i = 0; i < ids; ++i) {
            next_[i] = i + 1;
            previous_[i + 1] = i;
        }
    }

    std::size_t first() const { return first_; }
    std::size_t next(std::size_t id) const { return next_[id]; }
    bool isActive(std::size_t id) const { return next_[id] != 0; }

    void remove(std::size_t id) {
        if (id == first_)
            first_ = next_[id];
        else
            next_[previous_[id]] = next_[id];
        previous_[next_[id]] = previous_[id];
        next_[id] = 0;
    }

private:
    std::vector<std::size_t> next_;
    std::vector<std::size_t> previous_;
    std::size_t first_ = 0;
};

struct MergeRecord {
    std::size_t a;
    std::size_t b;
    double squaredDistance;
};

class CentroidLinkage {
public:
    CentroidLinkage(const double *observations, std::size_t count, std::size_t dimension)
        : count_(count), dissimilarity_(observations, count, dimension), neighbour_(2 * count - 2), key_(2 * count - 2),
          active_(2 * count - 1), heap_(key_.data(), count - 1, 2 * count - 2, 1) {
        records_.reserve(count - 1);
    }

    void run() {
        findInitialNeighbours();
        heap_.heapify();
        for (std::size_t created = count_; created <= 2 * count_ - 2; ++created)
            mergeClosestPair(created);
    }

    void write(double *linkage) const {
        for (std::size_t j = 0; j < records_.size(); ++j) {
            const MergeRecord &record = records_[j];
            double *row = linkage + 4 * j;
            row[0] = static_cast<double>(std::min(record.a, record.b));
            row[1] = static_cast<double>(std::max(record.a, record.b));
            row[2] = std::sqrt(record.squaredDistance);
            row[3] = static_cast<double>(dissimilarity_.members(record.a) + dissimilarity_.members(record.b));
        }
    }

private:
    struct Nearest {
        std::size_t node;
        double squaredDistance;
    };

    // Eight observations at a time against each earlier observation, so that each earlier row is read once per
    // block rather than once per observation. For each observation the earlier ones still come in increasing
    // order, and equal distances keep the smaller id.
    void findInitialNeighbours() {
        for (std::size_t first = 1; first < count_; first += kLanes) {
            const std::size_t lanes = std::min(kLanes, count_ - first);
            std::size_t block[kLanes];
            double best[kLanes];
            std::size_t nearest[kLanes] = {};
            for (std::size_t lane = 0; lane < kLanes; ++lane) {
                block[lane] = first + (lane < lanes ? lane : 0);
                best[lane] = std::numeric_limits<double>::infinity();
            }
            const std::size_t last = first + lanes - 1;
            for (std::size_t j = 0; j < last; ++j) {
                double bounds[kLanes];
                for (std::size_t lane = 0; lane < kLanes; ++lane)
                    bounds[lane] =
                        lane < lanes && j < block[lane] ? best[lane] : -std::numeric_limits<double>::infinity();
                double distances[kLanes];
                dissimilarity_.distancesTo(dissimilarity_.row(j), block, lanes, bounds, distances);
                for (std::size_t lane = 0; lane < lanes; ++lane) {
                    if (j >= block[lane])
                        continue;
                    requireNumber(distances[lane]);
                    if (distances[lane] < best[lane]) {
                        best[lane] = distances[lane];
                        nearest[lane] = j;
                    }
                }
            }
            for (std::size_t lane = 0; lane < lanes; ++lane) {
                key_[block[lane]] = best[lane];
                neighbour_[block[lane]] = nearest[lane];
            }
        }
    }

    // The candidate at the smallest distance from `node`, starting from a known best; equal distances keep the
    // earlier candidate. Candidates go in groups of eight bounded by the best found before the group.
    Nearest nearestOf(std::size_t node, double bestDistance, std::size_t bestNode) {
        const double *shared = dissimilarity_.row(node);
        for (std::size_t start = 0; start < candidates_.size(); start += kLanes) {
            const std::size_t lanes = std::min(kLanes, candidates_.size() - start);
            double bounds[kLanes];
            for (std::size_t lane = 0; lane < kLanes; ++lane)
                bounds[lane] = lane < lanes ? bestDistance : -std::numeric_limits<double>::infinity();
            double distances[kLanes];
            dissimilarity_.distancesTo(shared, candidates_.data() + start, lanes, bounds, distances);
            for (std::size_t lane = 0; lane < lanes; ++lane) {
                requireNumber(distances[lane]);
                if (distances[lane] < bestDistance) {
                    bestDistance = distances[lane];
                    bestNode = candidates_[start + lane];
                }
            }
        }
        return {bestNode, bestDistance};
    }

    // The active node below `node` closest to it, starting from the first active id.
    Nearest nearestActiveBelow(std::size_t node) {
        const std::size_t first = active_.first();
        const double firstDistance = dissimilarity_.sqeuclidean_extended(node, first);
        candidates_.clear();
        for (std::size_t id = active_.next(first); id < node; id = active_.next(id))
            candidates_.push_back(id);
        return nearestOf(node, firstDistance, first);
    }

    void mergeClosestPair(std::size_t created) {
        std::size_t a = heap_.top();
        while (!active_.isActive(neighbour_[a])) {
            const Nearest nearest = nearestActiveBelow(a);
            key_[a] = nearest.squaredDistance;
            neighbour_[a] = nearest.node;
            heap_.update_geq(a);
            a = heap_.top();
        }
        const std::size_t b = neighbour_[a];
        active_.remove(a);
        active_.remove(b);
        records_.push_back({a, b, key_[a]});
        if (created == 2 * count_ - 2)
            return;

        dissimilarity_.merge(a, b, created);
        const Nearest nearest = nearestActiveBelow(created);
        neighbour_[created] = nearest.node;
        // The first active id never has a smaller neighbour and so is never in the heap: either b was in the
        // heap, or b was the first id and the new first id has just lost its place there.
        heap_.remove(std::max(b, active_.first()));
        heap_.replace(a, created, nearest.squaredDistance);
    }

    std::size_t count_;
    CentroidDissimilarity dissimilarity_;
    std::vector<std::size_t> neighbour_;
    std::vector<double> key_;
    doubly_linked_list active_;
    binary_min_heap heap_;
    std::vector<MergeRecord> records_;
    std::vector<std::size_t> candidates_;
};

std::uint32_t computeCentroidLinkage(const double *observations, std::size_t count, std::size_t dimension,
                                     double *linkage, std::size_t capacity) {
    if (observations == nullptr || linkage == nullptr)
        return FASTCLUSTER_STATUS_INVALID_ARGUMENT;
    if (count == 0)
        return FASTCLUSTER_STATUS_SUCCESS;
    if (dimension == 0)
        return FASTCLUSTER_STATUS_INVALID_ARGUMENT;
    if (count >= kSizeLimit || dimension >= kSizeLimit)
        return FASTCLUSTER_STATUS_SIZE_LIMIT;
    if (capacity < 4 * (count - 1))
        return FASTCLUSTER_STATUS_OUTPUT_TOO_SMALL;
    if (count == 1)
        return FASTCLUSTER_STATUS_SUCCESS;

    CentroidLinkage clustering(observations, count, dimension);
    clustering.run();
    clustering.write(linkage);
    return FASTCLUSTER_STATUS_SUCCESS;
}

} // namespace

extern "C" std::uint32_t fastcluster_compute_centroid_linkage(const double *observations, std::size_t count,
                                                              std::size_t dimension, double *linkage,
                                                              std::size_t capacity) {
    // Every working buffer is owned by a container, so each path below releases it before returning.
    try {
        return computeCentroidLinkage(observations, count, dimension, linkage, capacity);
    } catch (const nan_error &) {
        return FASTCLUSTER_STATUS_COMPUTATION_FAILED;
    } catch (const std::bad_alloc &) {
        return FASTCLUSTER_STATUS_OUT_OF_MEMORY;
    } catch (const std::length_error &) {
        return FASTCLUSTER_STATUS_OUT_OF_MEMORY;
    } catch (const std::exception &) {
        return FASTCLUSTER_STATUS_COMPUTATION_FAILED;
    } catch (...) {
        return FASTCLUSTER_STATUS_UNKNOWN_FAILURE;
    }
}
