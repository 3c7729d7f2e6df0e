#pragma once

#include "Sonvale/Repo.hpp"
#include "support/ModelStorePage.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sonvale::testing {

// A file an engine checks before it uses it.
struct CheckedFile {
    std::string path;
    // Whether its check refuses an empty file only (a word list): other damage is not seen.
    bool onlyEmptinessChecked = false;
};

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
    // Whether a load that finds a file missing downloads under the store's lock although the load itself
    // takes none (Chatterbox, through the hub client).
    bool downloadsUnderTheLock = false;
    // Whether a whole folder is read without the lock, and without heed to what the hub's swaps left of it
    // (Kokoro's dictionary, a part of its language folder, whose own loader settles those).
    bool readsAWholeFolderUnlocked = false;
    // Whether the failure of a download names the folder; Kokoro's downloads pass the hub's failure on as it
    // is.
    bool failuresNameTheFolder = true;
    // Where the engine keeps what it loads, when that is not the row's folder (Kokoro's v3 root).
    std::function<std::filesystem::path()> folder = {};
    // A hub of the engine's own, beside the stand-in hub serving `write` (which keeps the home), while the
    // entry point's store lives.
    std::function<std::shared_ptr<void>()> serve = {};
    // Leaves beside the whole files of the folder what a killed write of the engine's own left: it loads
    // wherever it is, settled where the store can be written.
    std::function<void(const std::filesystem::path &folder)> leaveLeftovers = {};
    // Whether those are removed only under the folder's lock by a loader that takes none otherwise
    // (Chatterbox): they wait where it cannot be had, and the folder loads all the same.
    bool leftoversWaitForTheLock = false;
    // The files, below the folder, that the engine checks before it uses them and fetches again when they
    // fail (Chatterbox's side files, Kokoro's dictionary). One damaged in any way loads where the folder can
    // be written and the hub reached; elsewhere it fails naming the file, every file kept.
    std::vector<CheckedFile> checkedFiles = {};
    // Whether that fetch writes under the folder's lock (Kokoro's dictionary; Chatterbox writes without).
    bool repairsUnderTheLock = false;
};

// One entry point per engine family that loads from the store: the Parakeet, SenseVoice, Paraformer,
// Canary and streaming Nemotron recognizers, the offline diarizer (as the listener prepares it), the
// Nemotron 3 diarizer, both voice activity detectors, PocketTTS, Chatterbox, Kokoro's Japanese dictionary
// and Kokoro's v3 assets.
const std::vector<StoreEntryPoint> &storeEntryPoints();

// The root a row of the model-store page names ("store" or "synthesis"), as the package finds it.
std::filesystem::path pageRowRoot(const ModelStorePageRow &row);

} // namespace sonvale::testing
