#pragma once

#include <string>

namespace sonvale {

// A double as the audio components write it in log lines: the shortest text that reads back as the
// same value, with at least one digit after the point ("16000.0", "0.3333333333333333").
std::string audioLogNumber(double value);

} // namespace sonvale
