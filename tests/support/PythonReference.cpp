/*
 * Hands a JSON request to a Python script through files in a temporary folder and parses the
 * answer it leaves there.
 */
#include "support/PythonReference.hpp"

#include "support/TemporaryDirectory.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace sonvale::testing {

nlohmann::json askPythonReference(const std::filesystem::path &script, const nlohmann::json &request) {
    TemporaryDirectory directory;
    const auto requestPath = directory / "request.json";
    const auto answerPath = directory / "answer.json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the script opens it.
    std::ofstream(requestPath) << request.dump();
    const std::string command =
        "/usr/bin/python3 '" + script.string() + "' '" + requestPath.string() + "' '" + answerPath.string() + "'";
    if (const int status = std::system(command.c_str()); status != 0)
        throw std::runtime_error("reference failed (" + std::to_string(status) + "): " + command);
    return nlohmann::json::parse(std::ifstream(answerPath));
}

} // namespace sonvale::testing
