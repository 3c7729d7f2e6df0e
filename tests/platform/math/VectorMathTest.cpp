#include "platform/math/VectorMath.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace {

using namespace sonvale::platform::math;

// How many doubles lie between a and b.
double unitsApart(double a, double b) {
    return std::abs(a - b) / (std::nextafter(std::abs(b), INFINITY) - std::abs(b));
}

TEST(VectorMathTest, DoubleLogAndCosineStayWithinFourUnitsOfTheScalarFunctions) {
    struct Case {
        const char *name;
        std::function<void(const double *, double *, std::size_t)> vector;
        double (*scalar)(double);
        double low, high;
    };
    std::mt19937_64 generator(17);
    for (const auto &c : {Case{"log", vectorLog, [](double x) { return std::log(x); }, 1e-12, 1.0},
                          Case{"cos", vectorCos, [](double x) { return std::cos(x); }, 0.0, 6.283185307179586}}) {
        // An odd count, so the loop's tail after the last full vector is covered too.
        std::vector<double> x(100'003);
        std::uniform_real_distribution<double> draw(c.low, c.high);
        for (double &value : x)
            value = draw(generator);
        x[0] = c.low; // the range's end itself
        std::vector<double> out(x.size());
        c.vector(x.data(), out.data(), x.size());
        double worst = 0;
        for (std::size_t i = 0; i < x.size(); ++i)
            worst = std::max(worst, unitsApart(out[i], c.scalar(x[i])));
        EXPECT_LE(worst, 4.0) << c.name;
        c.vector(x.data(), x.data(), x.size());
        EXPECT_EQ(x, out) << c.name << " in place";
    }
}

} // namespace
