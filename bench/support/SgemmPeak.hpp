#pragma once

namespace sonvale::bench {

// Floating-point operations per second of large square sgemm products threaded by OpenBLAS itself over
// as many threads as the compute pool has: what the cores can do at most with the same library. Measured
// again on every call and the best rate seen so far kept, so a moment when the machine was busy cannot
// lower the bar. Leaves OpenBLAS single-threaded afterwards, as the compute pool wants it.
double sgemmPeakFlops();

} // namespace sonvale::bench
