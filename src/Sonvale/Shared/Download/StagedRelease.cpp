#include "Sonvale/Shared/Download/StagedRelease.hpp"

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/DownloadError.hpp"

#include <exception>
#include <string>
#include <system_error>

namespace sonvale {

namespace fs = std::filesystem;

namespace {

const AppLogger &stagingLogger() {
    static const AppLogger logger("DownloadUtils");
    return logger;
}

[[noreturn]] void failStaging(const fs::path &folder, const std::string &step, const std::error_code &cause) {
    throw DownloadError::downloadFailed(folder.string(), std::make_exception_ptr(std::system_error(cause, step)));
}

} // namespace

StagedRelease::StagedRelease(fs::path folder)
    : folder_(std::move(folder)), incoming_(folder_ / ".incoming-release"), previous_(folder_ / ".previous-release") {
    std::error_code error;
    for (const auto &leftover : {incoming_, previous_}) {
        fs::remove_all(leftover, error);
        if (error)
            failStaging(folder_, "cannot remove " + leftover.filename().string(), error);
    }
    fs::create_directory(incoming_, error);
    if (error)
        failStaging(folder_, "cannot make a place for the new release in it", error);
    stagingLogger().info("Downloading the new release of " + folder_.string() + " inside it, beside the old one");
}

StagedRelease::~StagedRelease() {
    if (installed_)
        return;
    std::error_code error;
    fs::remove_all(incoming_, error);
    if (error)
        stagingLogger().warning("Cannot remove " + incoming_.string() + ": " + error.message());
}

void StagedRelease::moveEntries(const fs::path &from, const fs::path &to, std::vector<Move> &moves) {
    std::error_code error;
    std::vector<fs::path> entries;
    for (fs::directory_iterator entry(from, error), end; !error && entry != end; entry.increment(error))
        if (entry->path() != incoming_ && entry->path() != previous_)
            entries.push_back(entry->path());
    if (error)
        failStaging(folder_, "cannot list " + from.string(), error);
    for (const auto &entry : entries) {
        const fs::path target = to / entry.filename();
        fs::rename(entry, target, error);
        if (error)
            failStaging(folder_, "cannot move " + entry.string(), error);
        moves.push_back({entry, target});
    }
}

void StagedRelease::undo(std::vector<Move> &moves) noexcept {
    for (auto move = moves.rbegin(); move != moves.rend(); ++move) {
        std::error_code error;
        fs::rename(move->to, move->from, error);
        if (error)
            stagingLogger().warning("Cannot put back " + move->from.string() + " (kept at " + move->to.string() +
                                    "): " + error.message());
    }
    moves.clear();
}

void StagedRelease::install() {
    std::error_code error;
    fs::create_directory(previous_, error);
    if (error)
        failStaging(folder_, "cannot make a place for the old release in it", error);
    std::vector<Move> moves;
    try {
        moveEntries(folder_, previous_, moves);
        moveEntries(incoming_, folder_, moves);
    } catch (...) {
        undo(moves);
        fs::remove(previous_, error);
        throw;
    }
    installed_ = true;
    for (const auto &done : {previous_, incoming_}) {
        fs::remove_all(done, error);
        if (error)
            stagingLogger().warning("Cannot remove " + done.string() + ": " + error.message());
    }
}

} // namespace sonvale
