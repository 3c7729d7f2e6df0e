/*
 * Times four 2048 by 2048 products per call and keeps the fastest rate in a static that lasts
 * across calls.
 */
#include "support/SgemmPeak.hpp"

#include "platform/math/ComputePool.hpp"

#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace sonvale::bench {

double sgemmPeakFlops() {
    static double best = 0;
    openblas_set_num_threads(platform::math::ComputePool::shared().threads());
    constexpr int n = 2048;
    std::vector<float> a(n * n, 0.5f), b(n * n, 0.25f), c(n * n);
    for (int round = 0; round < 4; ++round) {
        const auto start = std::chrono::steady_clock::now();
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0f, a.data(), n, b.data(), n, 0.0f,
                    c.data(), n);
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        // One product counts 2 * 2048^3, about 17.2e9 operations, so 0.1 s means 172e9 per second.
        // Starting with 2.0 keeps the arithmetic in double; 2048^3 would overflow an int.
        best = std::max(best, 2.0 * n * n * n / seconds.count());
    }
    openblas_set_num_threads(1); // the pool splits products itself
    return best;
}

} // namespace sonvale::bench
