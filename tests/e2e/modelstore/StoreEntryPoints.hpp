#pragma once

#include "Sonvale/Repo.hpp"
#include "support/ModelStorePage.hpp"

#include <filesystem>
#include <functional>
#include <vector>

namespace sonvale::testing {

// One engine's own default way of loading its models from the model store, with the stand-in
// repository its tools write: what is placed in the store's folder for `repo`, or served by the loopback
// hub as that repository.
struct StoreEntryPoint {
    // The model-store page's row, the catalogue entry's name.
    const char *row;
    Repo repo;
    std::function<void(const std::filesystem::path &folder)> write;
    // Loads with the engine's defaults; throws what the engine throws.
    std::function<void()> load;
    // Whether the load takes the store's lock on the row's folder, and so settles what a run killed while
    // replacing it left (PocketTTS fetches its language folders one by one, and reads them without it).
    bool locksItsFolder = true;
};

// One entry point per engine family that loads from the store: the Parakeet, SenseVoice, Paraformer,
// Canary and streaming Nemotron recognizers, the offline diarizer (as the listener prepares it), the
// Nemotron 3 diarizer, both voice activity detectors and PocketTTS.
const std::vector<StoreEntryPoint> &storeEntryPoints();

// The root a row of the model-store page names ("store" or "synthesis"), as the package finds it.
std::filesystem::path pageRowRoot(const ModelStorePageRow &row);

} // namespace sonvale::testing
