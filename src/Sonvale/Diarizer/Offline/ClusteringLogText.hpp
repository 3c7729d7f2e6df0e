#pragma once

#include <string>

namespace sonvale {

// A 64-bit float as the clustering log messages print it: the shortest text that reads back to the same value,
// with ".0" on whole numbers ("0.6", "3.0", "-1.0", "1e-08", "nan", "inf").
std::string clusteringLogNumber(double value);

} // namespace sonvale
