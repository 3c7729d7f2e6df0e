#pragma once

#include "platform/ml/runtime/Tensor.hpp"

#include <map>
#include <string>

namespace sonvale::platform::ml {

// The values of a prediction by name: its inputs, a stage's results, a model's outputs.
using NamedTensors = std::map<std::string, Tensor>;

// Sets `tensor` under `name`, taking a map node that an earlier prediction on this thread gave back when
// there is one, so that a steady stream of predictions names its values without allocating.
void insertNamed(NamedTensors &tensors, const std::string &name, Tensor tensor);
// Empties `tensors`, keeping their nodes for the next predictions on this thread (a few dozen at most);
// the tensors they held are released.
void recycleNodes(NamedTensors &tensors);

} // namespace sonvale::platform::ml
