#ifndef FASTCLUSTER_WRAPPER_H
#define FASTCLUSTER_WRAPPER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes of fastcluster_compute_centroid_linkage. */
enum {
    FASTCLUSTER_STATUS_SUCCESS = 0,
    FASTCLUSTER_STATUS_INVALID_ARGUMENT = 1, /* null pointer, or a dimension of 0 with observations */
    FASTCLUSTER_STATUS_SIZE_LIMIT = 2,       /* count or dimension of 2^31 or more */
    FASTCLUSTER_STATUS_OUTPUT_TOO_SMALL = 3, /* capacity below 4 * (count - 1) */
    FASTCLUSTER_STATUS_OUT_OF_MEMORY = 4,
    FASTCLUSTER_STATUS_COMPUTATION_FAILED = 5, /* a non-finite distance, or another failure while merging */
    FASTCLUSTER_STATUS_UNKNOWN_FAILURE = 255
};

/*
 * Centroid-linkage agglomerative clustering of `count` observations of `dimension` doubles (row-major).
 * On success writes (count - 1) rows of 4 doubles to `linkage`: the smaller and larger merged node id, the
 * Euclidean distance between the two centroids, and the size of the new cluster. Node count + j is the
 * cluster made by row j. Both buffers stay owned by the caller; nothing is written on failure. Never throws.
 */
uint32_t fastcluster_compute_centroid_linkage(const double *observations, size_t count, size_t dimension,
                                              double *linkage, size_t capacity);

#ifdef __cplusplus
}
#endif

#endif
