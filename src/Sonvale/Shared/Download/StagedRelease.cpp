#include "Sonvale/Shared/Download/StagedRelease.hpp"

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/DownloadError.hpp"
#include "Sonvale/Shared/Download/FolderSetAside.hpp"
#include "Sonvale/Shared/Download/LeftoverRemoval.hpp"
#include "platform/core/Error.hpp"

#include <exception>
#include <string>
#include <system_error>

namespace sonvale {

namespace fs = std::filesystem;

namespace {

constexpr const char *kIncomingName = ".incoming-release";
constexpr const char *kInstallingName = ".installing-release";
constexpr const char *kOutgoingName = ".outgoing-release";
constexpr const char *kPreviousName = ".previous-release";

const AppLogger &stagingLogger() {
    static const AppLogger logger("DownloadUtils");
    return logger;
}

[[noreturn]] void failStaging(const fs::path &folder, const std::string &step, const std::error_code &cause) {
    throw DownloadError::downloadFailed(folder.string(), std::make_exception_ptr(std::system_error(cause, step)));
}

// The staging folders of one store folder.
struct StagingPlaces {
    explicit StagingPlaces(const fs::path &store)
        : folder(store), incoming(store / kIncomingName), installing(store / kInstallingName),
          outgoing(store / kOutgoingName), previous(store / kPreviousName) {}

    // Staging folders belong to neither release and never trade places.
    static bool isStaging(const fs::path &entry) {
        const std::string name = entry.filename().string();
        return name == kIncomingName || name == kInstallingName || name == kOutgoingName || name == kPreviousName;
    }

    fs::path folder;
    fs::path incoming;
    fs::path installing;
    fs::path outgoing;
    fs::path previous;
};

struct EntryMove {
    fs::path from;
    fs::path to;
};

bool isPresent(const fs::path &path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

// Renames through the store's folder rename, so that every step can be observed (and interrupted) alike.
void moveRecorded(const StagingPlaces &places, const fs::path &from, const fs::path &to,
                  std::vector<EntryMove> &moves) {
    std::error_code error;
    FolderSetAside::renameFolder(from, to, error);
    if (error)
        failStaging(places.folder, "cannot move " + from.string(), error);
    moves.push_back({from, to});
}

// Moves every entry of `from` (but the staging folders) into `to`, recording each move.
void moveEntries(const StagingPlaces &places, const fs::path &from, const fs::path &to, std::vector<EntryMove> &moves) {
    std::error_code error;
    std::vector<fs::path> entries;
    for (fs::directory_iterator entry(from, error), end; !error && entry != end; entry.increment(error))
        if (!StagingPlaces::isStaging(entry->path()))
            entries.push_back(entry->path());
    if (error)
        failStaging(places.folder, "cannot list " + from.string(), error);
    for (const auto &entry : entries)
        moveRecorded(places, entry, to / entry.filename(), moves);
}

// Trades places from wherever a trade stands, the new release waiting whole in .installing-release: the
// old entries leave through .outgoing-release, which becomes .previous-release once they all have (so
// the entries of the folder are then only new ones), and the new entries come in.
void trade(const StagingPlaces &places, std::vector<EntryMove> &moves) {
    if (!isPresent(places.previous)) {
        std::error_code error;
        fs::create_directory(places.outgoing, error);
        if (error)
            failStaging(places.folder, "cannot make a place for the old release in it", error);
        moveEntries(places, places.folder, places.outgoing, moves);
        moveRecorded(places, places.outgoing, places.previous, moves);
    }
    moveEntries(places, places.installing, places.folder, moves);
}

// Deletes the emptied staging folder, then the old release.
void finishTrade(const StagingPlaces &places) noexcept {
    for (const auto &done : {places.installing, places.previous}) {
        std::error_code error;
        fs::remove_all(done, error);
        if (error)
            stagingLogger().warning("Cannot remove " + done.string() + ": " + error.message());
    }
}

void undo(std::vector<EntryMove> &moves) noexcept {
    for (auto move = moves.rbegin(); move != moves.rend(); ++move) {
        std::error_code error;
        FolderSetAside::renameFolder(move->to, move->from, error);
        if (error)
            stagingLogger().warning("Cannot put back " + move->from.string() + " (kept at " + move->to.string() +
                                    "): " + error.message());
    }
    moves.clear();
}

// The file-system cause under a failure of the staging steps.
std::error_code stagingFailureCause(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::system_error &error) {
        return error.code();
    } catch (const platform::Error &error) {
        if (error.underlying())
            return stagingFailureCause(error.underlying());
    } catch (...) {
    }
    return std::make_error_code(std::errc::io_error);
}

// A store that refuses writes keeps what a finished or abandoned swap left (the old release, a download
// begun): it holds no release of its own, and the next run that can write removes it.
void removeLogging(const fs::path &path) {
    std::error_code error;
    fs::remove_all(path, error);
    if (error)
        reportUnremovedLeftover(stagingLogger(), path, error);
}

} // namespace

std::error_code StagedRelease::recover(const fs::path &folder) noexcept {
    const StagingPlaces places(folder);
    try {
        if (isPresent(places.installing)) {
            stagingLogger().warning("Finishing the installation of the new release of " + folder.string() +
                                    " that an earlier run began");
            std::vector<EntryMove> moves;
            trade(places, moves);
            finishTrade(places);
        } else {
            // Old entries on their way out with no new release to take their place: they go back.
            if (isPresent(places.outgoing)) {
                std::vector<EntryMove> moves;
                moveEntries(places, places.outgoing, places.folder, moves);
                removeLogging(places.outgoing);
            }
            removeLogging(places.previous);
        }
        removeLogging(places.incoming);
    } catch (const DownloadError &failure) {
        // A step's own failure: settling what a killed run left downloads nothing.
        stagingLogger().warning("Cannot recover " + folder.string() + ": " + platform::describe(failure.underlying()));
        return stagingFailureCause(std::current_exception());
    } catch (const std::exception &failure) {
        stagingLogger().warning("Cannot recover " + folder.string() + ": " + failure.what());
        return stagingFailureCause(std::current_exception());
    }
    return {};
}

bool StagedRelease::isUnsettled(const fs::path &folder) {
    const StagingPlaces places(folder);
    return isPresent(places.installing) || isPresent(places.outgoing);
}

bool StagedRelease::isOutsideTheRelease(const fs::path &entry) {
    const std::string name = entry.filename().string();
    return name == kIncomingName || name == kPreviousName;
}

fs::path StagedRelease::installedPlace(const fs::path &path) {
    fs::path place;
    for (const auto &part : path)
        if (part != kIncomingName)
            place /= part;
    return place;
}

StagedRelease::StagedRelease(fs::path folder) : folder_(std::move(folder)), incoming_(folder_ / kIncomingName) {
    recover(folder_);
    const StagingPlaces places(folder_);
    std::error_code error;
    fs::remove_all(incoming_, error);
    if (error)
        failStaging(folder_, std::string("cannot remove ") + kIncomingName, error);
    if (isPresent(places.installing))
        failStaging(folder_, "cannot finish installing an earlier release",
                    std::make_error_code(std::errc::directory_not_empty));
    // A trade takes the old entries for gone once .previous-release is there: one left by an earlier
    // trade would have this one move the new entries in on top of the old.
    fs::remove_all(places.previous, error);
    if (error)
        failStaging(folder_, std::string("cannot remove ") + kPreviousName, error);
    fs::create_directory(incoming_, error);
    if (error)
        failStaging(folder_, "cannot make a place for the new release in it", error);
    stagingLogger().info("Downloading the new release of " + folder_.string() + " inside it, beside the old one");
}

StagedRelease::~StagedRelease() {
    if (!installed_)
        removeLogging(incoming_);
}

void StagedRelease::install() {
    const StagingPlaces places(folder_);
    std::vector<EntryMove> moves;
    try {
        // From here on the new release is known whole: a run killed during the trade is finished by the next.
        moveRecorded(places, places.incoming, places.installing, moves);
        trade(places, moves);
    } catch (...) {
        undo(moves);
        std::error_code ignored;
        fs::remove(places.outgoing, ignored);
        throw;
    }
    installed_ = true;
    finishTrade(places);
}

} // namespace sonvale
