#pragma once

#include "Sonvale/Repo.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <filesystem>
#include <optional>

namespace sonvale::MLModelConfigurationUtils {

// A new configuration with the given compute units and low-precision accumulation on the GPU allowed;
// everything else as the runtime's default.
platform::ml::MLModelConfiguration defaultConfiguration(platform::ml::MLComputeUnits computeUnits);

// The model store's root, $XDG_DATA_HOME/Sonvale/Models (~/.local/share when the variable is unset,
// empty or relative), or the folder of `repo` below it. Nothing is created or checked on disk.
std::filesystem::path defaultModelsDirectory(std::optional<Repo> repo = std::nullopt);

} // namespace sonvale::MLModelConfigurationUtils
