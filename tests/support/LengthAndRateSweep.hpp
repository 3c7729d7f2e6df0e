#pragma once

#include "RepeatingText.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace sonvale::testing {

// A sweep split into one test per recording length and speaking rate, so that each stays well inside
// its limit: the parameter is a length in seconds and a rate in tenths of a word a second.
using SecondsAndTenths = std::tuple<int, int>;

class LengthAndRateSweep : public ::testing::TestWithParam<SecondsAndTenths> {
protected:
    double seconds() const { return std::get<0>(GetParam()); }
    double rate() const { return std::get<1>(GetParam()) / 10.0; }
    // Pauses of 1–8 s at every `offsetStep` s around every overlap in sentences and in a small vocabulary of
    // this length and rate, with each of `echoes` said around them.
    PauseSweep everyPause(double offsetStep, std::vector<std::vector<std::string>> echoes = {{}}) const {
        return {{RepeatingText::sentences, RepeatingText::smallVocabulary},
                {rate()},
                {seconds()},
                {1, 2, 3, 4, 5, 6, 7, 8},
                offsetStep,
                std::move(echoes)};
    }
    // "<engine>, <what>, <length> s at <rate> words a second".
    std::string row(const std::string &engine, const std::string &what) const {
        std::ostringstream name;
        name << engine << ", " << what << ", " << seconds() << " s at " << rate() << " words a second";
        return name.str();
    }
};

inline std::string secondsAndTenthsName(const ::testing::TestParamInfo<SecondsAndTenths> &info) {
    return std::to_string(std::get<0>(info.param)) + "s_" + std::to_string(std::get<1>(info.param)) + "tenths";
}

inline std::string secondsName(const ::testing::TestParamInfo<int> &info) {
    return std::to_string(info.param) + "s";
}

} // namespace sonvale::testing
