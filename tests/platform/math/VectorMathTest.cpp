#include "platform/math/VectorMath.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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

// Arguments from deep in both tails (where erf is ±1 and erfc underflows or reaches 2) through the
// centre, tiny magnitudes, and the special values; an odd count, so the tail after the last vector runs.
std::vector<double> errorFunctionArguments() {
    std::vector<double> x;
    for (int k = 0; k <= 40'000; ++k)
        x.push_back(-30.0 + 60.0 * k / 40'000.0);
    for (int k = 0; k <= 2'000; ++k)
        for (double sign : {1.0, -1.0})
            x.push_back(sign * std::exp(-90.0 + 92.0 * k / 2'000.0));
    for (double special : {0.0, -0.0, double(INFINITY), double(-INFINITY), double(NAN), 1e-45, 26.5, 27.3})
        x.push_back(special);
    return x;
}

// NaN for NaN, the exact value for ±∞ and the limits, and elsewhere within `ulps` units of the value
// worked out in long double and rounded to the tested type.
template <typename T> void expectWithinUlps(T actual, long double exact, double ulps, const char *name, double x) {
    const T expected = static_cast<T>(exact);
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << name << "(" << x << ")";
        return;
    }
    const T unit = std::nextafter(std::abs(expected), T(INFINITY)) - std::abs(expected);
    EXPECT_LE(std::abs(actual - expected), ulps * unit)
        << name << "(" << x << ") = " << actual << ", want " << expected;
}

TEST(VectorMathTest, ErrorFunctionsStayWithinTwoUnitsIncludingTailsAndSpecialValues) {
    const std::vector<double> x = errorFunctionArguments();
    std::vector<float> xf(x.begin(), x.end()), erf(x.size());
    vectorErf(xf.data(), erf.data(), xf.size());
    std::vector<double> erfc(x.size());
    vectorErfc(x.data(), erfc.data(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        expectWithinUlps(erf[i], std::erf(static_cast<long double>(xf[i])), 2.0, "erf", xf[i]);
        expectWithinUlps(erfc[i], std::erfc(static_cast<long double>(x[i])), 2.0, "erfc", x[i]);
        if (HasFailure())
            return;
    }
    EXPECT_EQ(erfc[x.size() - 6], 0.0) << "erfc(+inf)";
    EXPECT_EQ(erfc[x.size() - 5], 2.0) << "erfc(-inf)";
    std::vector<float> inPlace = xf;
    vectorErf(inPlace.data(), inPlace.data(), inPlace.size());
    EXPECT_EQ(0, std::memcmp(inPlace.data(), erf.data(), sizeof(float) * erf.size())) << "erf in place";
}

} // namespace
