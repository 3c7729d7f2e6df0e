/*
 * Picks the flow and vocoder model names for an output capacity. Use one capacity for both calls,
 * because the two models share a mel frame count that differs between standard (1000) and extended
 * (2000).
 */
#include "Sonvale/ChatterboxNanoOutputCapacity.hpp"

#include "Sonvale/ModelNames.hpp"

namespace sonvale {

std::string_view flowModelName(ChatterboxNanoOutputCapacity capacity) noexcept {
    return capacity == ChatterboxNanoOutputCapacity::standard ? ModelNames::ChatterboxNano::flowFile
                                                              : ModelNames::ChatterboxNano::flowFileExtended;
}

std::string_view vocoderModelName(ChatterboxNanoOutputCapacity capacity) noexcept {
    return capacity == ChatterboxNanoOutputCapacity::standard ? ModelNames::ChatterboxNano::vocoderFile
                                                              : ModelNames::ChatterboxNano::vocoderFileExtended;
}

} // namespace sonvale
