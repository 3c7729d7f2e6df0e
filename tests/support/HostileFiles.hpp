#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace sonvale::testing {

// The kinds of path a reader of model or user files must refuse with its own error, quickly and
// without reading without end. A header-only file is well formed but lists nothing (a JSON "{}", a
// text of blank lines): a table read from it would be empty.
enum class HostileFile { fifo, devZeroLink, folder, empty, oversized, headerOnly };

// Every kind but the header-only one (which some formats allow), for table tests.
const std::vector<HostileFile> &allHostileFiles();
// Every kind, for readers of tables that must not be empty.
const std::vector<HostileFile> &allHostileFilesAndHeaderOnly();
std::string nameOf(HostileFile kind);

// Puts a hostile item of `kind` at `path` (replacing nothing: the path must be free). An oversized
// file is sparse: `oversizedBytes` long without using that much disk or memory. A header-only file
// holds `headerOnlyBytes`.
void placeHostileFile(const std::filesystem::path &path, HostileFile kind, std::uintmax_t oversizedBytes,
                      const std::string &headerOnlyBytes = "{}");

// Feeds a FIFO for the life of the object, so that a reader that wrongly opens and reads it gets
// `bytes` (a few bytes of junk by default) and the end of the file instead of blocking the test forever.
// Harmless when the reader refuses the FIFO without reading it. Feeding content the reader would accept
// shows a reader that opens the FIFO even where it would not block.
class FifoFeeder {
public:
    explicit FifoFeeder(std::filesystem::path fifo, std::string bytes = "\x01junk");
    ~FifoFeeder();
    FifoFeeder(const FifoFeeder &) = delete;
    FifoFeeder &operator=(const FifoFeeder &) = delete;

private:
    std::filesystem::path fifo_;
    std::string bytes_;
    std::atomic<bool> stop_{false};
    std::thread writer_;
};

// For each of `kinds`: places a fresh hostile item at folder/name (a FIFO fed with `fifoBytes`, so that
// a reader that regresses cannot hang the test), calls `check` with it, and removes it again.
void forEachHostileFile(const std::filesystem::path &folder, const std::string &name, std::uintmax_t oversizedBytes,
                        const std::function<void(const std::filesystem::path &, HostileFile)> &check,
                        const std::vector<HostileFile> &kinds = allHostileFiles(),
                        const std::string &fifoBytes = "\x01junk", const std::string &headerOnlyBytes = "{}");

// For each of `kinds`, placed as forEachHostileFile places them: calls `refusal` and expects the message
// it returns to name the file. `refusal` returns the message of the reader's own error type and lets any
// other escape.
void expectHostileFilesRefused(const std::filesystem::path &folder, const std::string &name,
                               std::uintmax_t oversizedBytes,
                               const std::function<std::string(const std::filesystem::path &)> &refusal,
                               const std::vector<HostileFile> &kinds = allHostileFiles(),
                               const std::string &fifoBytes = "\x01junk", const std::string &headerOnlyBytes = "{}");

} // namespace sonvale::testing
