#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>

namespace sonvale::testing {

// Runs a Python reference script with Debian's interpreter on one JSON request and returns its
// JSON answer. The script is called as `script request.json answer.json`, both files living in a
// temporary folder; a non-zero exit throws std::runtime_error naming the command.
nlohmann::json askPythonReference(const std::filesystem::path &script, const nlohmann::json &request);

} // namespace sonvale::testing
