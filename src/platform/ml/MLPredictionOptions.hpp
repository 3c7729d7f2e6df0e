#pragma once

#include "platform/ml/MLMultiArray.hpp"

#include <map>
#include <string>

namespace sonvale::platform::ml {

// Options of one prediction. `outputBackings` names caller arrays that the model writes its outputs
// into; the prediction then returns those same arrays. A backing must match the output's element type
// and shape, except for axes of size 1 (a [1, 1, 1] backing takes a one-element output of any rank);
// its strides may differ. An incompatible backing fails the prediction.
struct MLPredictionOptions {
    std::map<std::string, MLMultiArray> outputBackings;
};

} // namespace sonvale::platform::ml
