#pragma once

#include <filesystem>
#include <string>

namespace ombrel {

// The speech locale of the user's current locale when a model exists for it, else "en-US".
std::string chooseSpeechLocale();

// Makes sure the speech model for the locale is installed; emits "status" "Downloading speech model…"
// only when an installation actually runs. Throws when the model is missing and cannot be installed.
void ensureSpeechModel(const std::string &locale);

// The audio file's length in seconds; 0 when it cannot be opened, and not finite for a rate of 0.
double duration(const std::filesystem::path &file);

} // namespace ombrel
