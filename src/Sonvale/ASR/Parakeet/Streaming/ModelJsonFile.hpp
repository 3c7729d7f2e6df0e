#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <string_view>

namespace sonvale {

// The JSON document of a model file ("metadata.json", a vocabulary) of at most kMaxTokenVocabularyBytes.
// The file's read error (a larger file included) is thrown as it comes; text that is not JSON is refused with
// ASRError::processingFailed: `refusal` + ": <file> is not valid JSON: <the parser's reason>", or ": <file> is empty"
// for a file of blanks only.
nlohmann::json readModelJsonFile(const std::filesystem::path &file, std::string_view refusal);

} // namespace sonvale
