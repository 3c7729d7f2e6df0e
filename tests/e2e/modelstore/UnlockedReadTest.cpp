#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "Sonvale/Diarizer/Offline/OfflineDiarizerModels.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/ModelRegistry.hpp"
#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/FolderSetAside.hpp"
#include "Sonvale/Shared/Download/ModelCache.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/Download/ModelStoreLock.hpp"
#include "Sonvale/Shared/Download/StagedRelease.hpp"
#include "diarizer-standins/StandInRepository.hpp"
#include "e2e/modelstore/StoreUsers.hpp"
#include "e2e/parakeet/ParakeetStandInScripts.hpp"
#include "e2e/support/StoreChildRun.hpp"
#include "platform/ml/MLModel.hpp"
#include "support/FileContents.hpp"
#include "support/Patience.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <optional>
#include <poll.h>
#include <set>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace sonvale {
namespace unlocked_read_test {
namespace {

namespace fs = std::filesystem;
using testing::ChildEnd;

// Where the reader cannot take the folder's lock.
enum class Cell {
    // The store is the reader's, the lock file root's, readable by root only.
    lockFileOfAnotherUserUnreadable,
    // A read-only mount without the lock file: none can be made.
    lockFileMissingReadOnly,
};

// What the lock's owner does while the reader waits between two models.
enum class Owner {
    nothing,
    // Sets the folder aside and puts the new release in its place.
    replacesTheFolder,
    // Makes the new release inside the folder and trades places with the old one.
    tradesPlacesInside,
};

// A pipe whose reading end waits for one byte at most kPatience.
class Signal {
public:
    Signal() {
        if (::pipe(ends_) != 0)
            throw std::runtime_error("cannot make a pipe");
    }
    ~Signal() {
        ::close(ends_[0]);
        ::close(ends_[1]);
    }
    Signal(const Signal &) = delete;
    Signal &operator=(const Signal &) = delete;

    void give(char byte = 'x') const {
        if (::write(ends_[1], &byte, 1) != 1)
            throw std::runtime_error("cannot write to a pipe");
    }
    // The byte given; none when none came within kPatience.
    std::optional<char> await() const {
        pollfd waiting{ends_[0], POLLIN, 0};
        const auto patience = std::chrono::duration_cast<std::chrono::milliseconds>(testing::kPatience);
        char byte = 0;
        if (::poll(&waiting, 1, static_cast<int>(patience.count())) != 1 || ::read(ends_[0], &byte, 1) != 1)
            return std::nullopt;
        return byte;
    }

private:
    int ends_[2] = {-1, -1};
};

// How the reader loads its models.
enum class Reader {
    // The hub client's loader, the diarizer's models all in one load.
    hubClient,
    // The offline diarizer's own load (as the listener prepares it): two loads of the hub client, then the
    // PLDA parameters.
    offlineDiarizer,
    // The Parakeet recognizer's load of the folder it is given (as a sliding-window session prepares it):
    // one load of the hub client for each model, then the vocabulary.
    parakeetRecognizer,
};

constexpr AsrModelVersion kParakeetVersion = AsrModelVersion::v3;

Repo repositoryOf(Reader reader) {
    return reader == Reader::parakeetRecognizer ? repository(kParakeetVersion) : Repo(Repo::diarizer);
}

// The models the reader loads, in the order it reads them.
std::vector<std::string> modelNames(Reader reader) {
    if (reader == Reader::parakeetRecognizer) {
        const auto names = AsrModels::getModelFileNames(kParakeetVersion, ParakeetEncoderPrecision::int8);
        std::vector<std::string> models{std::string(AsrModels::preprocessorFile)};
        if (!hasFusedEncoder(kParakeetVersion))
            models.push_back(names.encoder);
        models.insert(models.end(), {names.decoder, names.joint});
        return models;
    }
    namespace names = ModelNames::OfflineDiarizer;
    return {std::string(names::segmentationFile), std::string(names::fbankFile), std::string(names::embeddingFile),
            std::string(names::pldaRhoFile)};
}

// The model during whose read the lock's owner acts. The Parakeet recognizer's decoder comes in a load of
// its own after the front end's, so that a replacement then falls between two of its loads.
std::string pausedModel(Reader reader) {
    const auto models = modelNames(reader);
    return reader == Reader::parakeetRecognizer ? models.at(models.size() - 2) : models.front();
}

// The release of every model a reader loaded, by the model's metadata.
std::vector<std::string> releasesLoaded(Reader reader, const fs::path &root) {
    std::vector<std::string> releases;
    const auto add = [&](const auto &model) {
        if (model)
            releases.push_back(model->modelDescription().versionString);
    };
    if (reader == Reader::hubClient) {
        const auto models =
            ModelHub::loadModels(Repo::diarizer, modelNames(reader), root, platform::ml::MLComputeUnits::cpuOnly,
                                 std::string(OfflineDiarizerModels::variant));
        for (const auto &[name, model] : models)
            add(model);
    } else if (reader == Reader::offlineDiarizer) {
        const auto models = OfflineDiarizerModels::load(root, std::nullopt, {}, OfflineDiarizerModels::hubLoad());
        for (const auto &model :
             {models.segmentationModel(), models.fbankModel(), models.embeddingModel(), models.pldaRhoModel()})
            add(model);
    } else {
        const auto models = AsrModels::load(ModelHub::repositoryFolder(repositoryOf(reader), root), std::nullopt,
                                            kParakeetVersion, ParakeetEncoderPrecision::int8, std::nullopt, {});
        for (const auto &model : {models.preprocessor(), models.encoder(), models.decoder(), models.joint()})
            add(model);
    }
    return releases;
}

// A whole release of the reader's folder, its revision marker written, every model's metadata naming
// the release.
void writeRelease(Reader reader, const fs::path &folder, const std::string &release) {
    if (reader == Reader::parakeetRecognizer)
        testing::writeV3Repository(folder);
    else
        standins::writeStandInRepository(folder);
    const Repo repo = repositoryOf(reader);
    testing::writeFile(folder / ModelCache::kRevisionMarker,
                       ModelRegistry::mapRevision(repo.remotePath(), repo.revision()) + "\n");
    for (const auto &name : modelNames(reader)) {
        const fs::path metadataFile = folder / name / "metadata.json";
        nlohmann::json metadata = nlohmann::json::object();
        if (const auto text = testing::readFile(metadataFile))
            metadata = nlohmann::json::parse(*text);
        auto &described = metadata.is_array() ? metadata.at(0) : metadata;
        described["version"] = release;
        testing::writeFile(metadataFile, metadata.dump());
    }
}

// The reader's folder in a model store, an old and a new release of it kept to start each case from.
class SharedStore {
public:
    explicit SharedStore(Reader reader)
        : reader_(reader), folder_(ModelHub::repositoryFolder(repositoryOf(reader), root_)) {
        writeRelease(reader, kept_ / "old", "old");
        writeRelease(reader, kept_ / "new", "new");
        fs::permissions(messages_.path(), fs::perms::all);
    }

    // What the reader gives when it has read the first model of a read of the folder, and when it ended.
    static constexpr char kPaused = 'p';
    static constexpr char kEnded = 'e';

    // The old release in place, the store and its lock file as the cell has them.
    void prepare(Cell cell) {
        fs::create_directories(root_);
        testing::setOwnerBelow(root_, 0);
        for (const auto &leftover : fs::directory_iterator(root_))
            fs::remove_all(leftover.path());
        fs::copy(kept_ / "old", folder_, fs::copy_options::recursive);
        if (cell == Cell::lockFileOfAnotherUserUnreadable) {
            testing::setOwnerBelow(root_, testing::kOtherUser);
            const fs::path lockFile = ModelStoreLock::lockFile(folder_);
            testing::writeFile(lockFile, "");
            fs::permissions(lockFile, fs::perms::owner_read | fs::perms::owner_write);
        }
        testing::openToOthers(root_);
    }

    // Loads the models as the reader does in a child that cannot take the lock. Once the paused
    // model of a read is read, the child gives kPaused on `paused` and goes on when `resume` comes; it gives
    // kEnded when it ends. What it loaded (each model's release) or why it failed is left in files for
    // loaded() and failure().
    testing::StoreChild read(Cell cell, const Signal &paused, const Signal &resume) const {
        const fs::path loadedFile = messages_ / "loaded.txt";
        const fs::path failureFile = messages_ / "failure.txt";
        fs::remove(loadedFile);
        fs::remove(failureFile);
        const fs::path root = root_;
        const Reader reader = reader_;
        return testing::StoreChild([=, &paused, &resume] {
            const std::string firstModelRead = "Compiled model " + pausedModel(reader) + " ";
            AppLogger::setMinimumLevel(AppLogger::Level::debug);
            AppLogger::replaceSinks(
                {.systemLog =
                     [&](AppLogger::Level, const std::string &, const std::string &, std::string_view message) {
                         if (!message.starts_with(firstModelRead))
                             return;
                         paused.give(kPaused);
                         if (!resume.await())
                             throw std::runtime_error("the reader was never resumed");
                     },
                 .console = {},
                 .now = {}});
            ModelRegistry::setBaseURL("http://127.0.0.1:9");
            if (cell == Cell::lockFileMissingReadOnly)
                testing::mountReadOnly(root);
            else
                testing::becomeOtherUser();
            std::ofstream failure(failureFile);
            const EndSaid ended(paused);
            try {
                const auto releases = releasesLoaded(reader, root);
                std::ofstream loaded(loadedFile);
                for (const auto &release : releases)
                    loaded << release << '\n';
            } catch (const std::exception &error) {
                failure << error.what();
                throw;
            }
        });
    }

    // What the lock's owner does, in a process of its own that takes the lock, putting `name`'s release in
    // place.
    void actAsOwner(Owner owner, const std::string &name) const {
        if (owner == Owner::nothing)
            return;
        const fs::path folder = folder_;
        const fs::path release = kept_ / name;
        const ChildEnd end = testing::runInChild([&] {
            const ModelStoreLock lock(folder);
            lock.requireLocked();
            if (owner == Owner::replacesTheFolder) {
                FolderSetAside old(folder);
                old.requireSetAside();
                fs::copy(release, folder, fs::copy_options::recursive);
                old.discardReplaced();
            } else {
                StagedRelease staged(folder);
                fs::copy(release, staged.incoming(), fs::copy_options::recursive);
                staged.install();
            }
        });
        if (end != ChildEnd::succeeded)
            throw std::runtime_error(std::string("the lock's owner ") + testing::describe(end));
    }

    // The release of every model the reader loaded, as many as it loaded.
    std::multiset<std::string> loaded() const {
        std::multiset<std::string> releases;
        std::ifstream lines(messages_ / "loaded.txt");
        for (std::string line; std::getline(lines, line);)
            releases.insert(line);
        return releases;
    }
    std::string failure() const { return testing::readFile(messages_ / "failure.txt").value_or(""); }
    const fs::path &folder() const { return folder_; }

private:
    // Gives kEnded when the reader's work ends, whichever way.
    struct EndSaid {
        const Signal &signal;
        ~EndSaid() { signal.give(kEnded); }
    };

    Reader reader_;
    testing::TemporaryDirectory kept_;
    testing::TemporaryDirectory messages_;
    testing::TemporaryDirectory home_;
    fs::path root_ = home_ / "Models";
    fs::path folder_;
};

// A folder that is read without its lock (another user's lock file that cannot be opened, a read-only mount
// where none can be made) may be replaced by the lock's owner between two of the reader's file opens, here
// while one of its models is read: by the hub client's loader, by the offline diarizer, which reads its
// folder in three steps, and by the Parakeet recognizer, which reads each model in a load of its own (the
// replacement falling between two of them). The load then returns every model of one release, or fails naming the
// folder: never models of both releases as a success. A release replaced while every read of it goes on
// fails so. Left alone, the folder loads as the release it holds.
TEST(UnlockedRead, AReleaseReplacedWhileItIsReadIsReadWholeOrRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for mount namespaces and other users";
    struct Case {
        const char *name;
        Cell cell;
        Owner owner;
        // Whether the owner replaces the release during every read (else during the first).
        bool duringEveryRead;
    };
    const Case cases[] = {
        {"another user's unreadable lock file, left alone", Cell::lockFileOfAnotherUserUnreadable, Owner::nothing,
         false},
        {"another user's unreadable lock file, folder replaced", Cell::lockFileOfAnotherUserUnreadable,
         Owner::replacesTheFolder, false},
        {"another user's unreadable lock file, places traded inside", Cell::lockFileOfAnotherUserUnreadable,
         Owner::tradesPlacesInside, false},
        {"another user's unreadable lock file, places traded during every read", Cell::lockFileOfAnotherUserUnreadable,
         Owner::tradesPlacesInside, true},
        {"read-only mount without a lock file, left alone", Cell::lockFileMissingReadOnly, Owner::nothing, false},
        {"read-only mount without a lock file, folder replaced", Cell::lockFileMissingReadOnly,
         Owner::replacesTheFolder, false},
        {"read-only mount without a lock file, places traded inside", Cell::lockFileMissingReadOnly,
         Owner::tradesPlacesInside, false},
        {"read-only mount without a lock file, folder replaced during every read", Cell::lockFileMissingReadOnly,
         Owner::replacesTheFolder, true},
    };
    for (const auto &[readerName, reader] :
         {std::pair{"hub client", Reader::hubClient}, std::pair{"offline diarizer", Reader::offlineDiarizer},
          std::pair{"Parakeet recognizer", Reader::parakeetRecognizer}}) {
        SharedStore store(reader);
        const std::size_t modelCount = modelNames(reader).size();
        ASSERT_GE(modelCount, 2U) << "the reader must open files between two models";
        for (const auto &row : cases) {
            SCOPED_TRACE(std::string(readerName) + ", " + row.name);
            store.prepare(row.cell);
            const Signal paused;
            const Signal resume;
            auto child = store.read(row.cell, paused, resume);
            int reads = 0;
            for (std::optional<char> said; (said = paused.await()) != SharedStore::kEnded;) {
                ASSERT_EQ(said, SharedStore::kPaused) << "the reader neither read nor ended";
                if (reads++ == 0 || row.duringEveryRead)
                    store.actAsOwner(row.owner, reads % 2 == 1 ? "new" : "old");
                resume.give();
            }
            const ChildEnd end = child.ended();
            const auto releases = store.loaded();
            if (row.owner == Owner::nothing) {
                EXPECT_EQ(end, ChildEnd::succeeded) << store.failure();
                EXPECT_EQ(releases.count("old"), modelCount) << store.failure();
                continue;
            }
            if (row.duringEveryRead) {
                EXPECT_EQ(end, ChildEnd::failed) << "reported as loaded from a release that changed during every read";
            }
            if (end == ChildEnd::succeeded) {
                EXPECT_EQ(releases.size(), modelCount);
                EXPECT_TRUE(releases.count("old") == modelCount || releases.count("new") == modelCount)
                    << "loaded " << releases.count("old") << " models of the old release and " << releases.count("new")
                    << " of the new one";
            } else {
                EXPECT_EQ(end, ChildEnd::failed);
                EXPECT_NE(store.failure().find("Failed to load " + store.folder().string()), std::string::npos)
                    << "does not name the folder: " << store.failure();
            }
        }
    }
}

} // namespace
} // namespace unlocked_read_test
} // namespace sonvale
