/*
 * Maps each compute-unit choice to fixed text; a number cast to the enumeration that matches no
 * enumerator yields "unknown" instead of an error.
 */
#include "platform/ml/MLModelConfiguration.hpp"

namespace sonvale::platform::ml {

const char *computeUnitsName(MLComputeUnits units) {
    switch (units) {
    case MLComputeUnits::cpuOnly:
        return "cpuOnly";
    case MLComputeUnits::cpuAndGPU:
        return "cpuAndGPU";
    case MLComputeUnits::all:
        return "all";
    case MLComputeUnits::cpuAndNeuralEngine:
        return "cpuAndNeuralEngine";
    }
    return "unknown";
}

} // namespace sonvale::platform::ml
