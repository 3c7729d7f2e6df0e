#pragma once

#include <filesystem>

namespace ombrel {

// The listener's commands. Each returns when it has completed (the process then exits with status 0)
// or ends the process itself.

// Reports the applications that use audio input until the parent process is gone.
[[noreturn]] void watchMic();
// Records the microphone and the call's audio into `directory` and transcribes both.
void record(const std::filesystem::path &directory);
// Transcribes an existing audio file, then tells its voices apart.
void transcribeFile(const std::filesystem::path &audio);
// Installs the speech model and the diarizer's models ahead of time.
void prepare();
// Prints the microphone permission, asking for it first when `request` is set.
void micAccess(bool request);

} // namespace ombrel
