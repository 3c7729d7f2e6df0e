#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "Sonvale/ASR/SenseVoice/SenseVoiceModels.hpp"
#include "Sonvale/ASR/Shared/ModelBundleOpener.hpp"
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
#include "asr-standins/SenseVoiceStandInModels.hpp"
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

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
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
    // Downloads another precision of the first model into the folder, as the hub client does: the file
    // being fetched grows, is moved in place, and the next one begins.
    downloadsAnotherPrecision,
};

// What the folder holds beside the release when the reader starts.
enum class Beside {
    nothing,
    // The lock's owner has begun to download another precision of the first model into it.
    aDownloadUnderWay,
    // A subfolder of root's that the reader may not list.
    aSubfolderItMayNotList,
};

// What the reader must make of the folder.
enum class Expect {
    theOldRelease,
    oneReleaseOrARefusal,
    aRefusal,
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
    // SenseVoice's models loaded as a caller may split it: download(false) finds the folder whole, then
    // load(folder) reads each model and the vocabulary.
    senseVoiceInTwoSteps,
};

constexpr AsrModelVersion kParakeetVersion = AsrModelVersion::v3;
constexpr SenseVoiceEncoderPrecision kSenseVoicePrecision = SenseVoiceEncoderPrecision::int8;

Repo repositoryOf(Reader reader) {
    switch (reader) {
    case Reader::parakeetRecognizer:
        return repository(kParakeetVersion);
    case Reader::senseVoiceInTwoSteps:
        return Repo::senseVoiceSmall;
    case Reader::hubClient:
    case Reader::offlineDiarizer:
        break;
    }
    return Repo::diarizer;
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
    if (reader == Reader::senseVoiceInTwoSteps)
        return {"SenseVoicePreprocessor.mlmodelc", SenseVoiceModels::encoderName(kSenseVoicePrecision) + ".mlmodelc"};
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

// The release of every model a reader loaded, by the model's metadata. The hub client says in its log
// which model it read; a reader whose models are opened by the engine itself calls `modelRead` with each
// model's name once it is read.
std::vector<std::string> releasesLoaded(Reader reader, const fs::path &root,
                                        const std::function<void(const std::string &)> &modelRead) {
    std::vector<std::string> releases;
    const auto add = [&](const auto &model) {
        if (model)
            releases.push_back(model->modelDescription().versionString);
    };
    if (reader == Reader::senseVoiceInTwoSteps) {
        const fs::path folder = SenseVoiceModels::download(kSenseVoicePrecision, false);
        const auto models = SenseVoiceModels::load(
            folder, kSenseVoicePrecision,
            [&](const fs::path &compiled, const platform::ml::MLModelConfiguration &configuration) {
                auto model = ModelBundleOpener::runtimeLoader()(compiled, configuration);
                modelRead(compiled.filename().string());
                return model;
            });
        for (const auto &model : {models.preprocessor, models.encoder})
            add(model);
        return releases;
    }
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
    else if (reader == Reader::senseVoiceInTwoSteps)
        standins::asr::writeSenseVoiceRepository(folder);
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

// The lock's owner's download of another precision of `model` into `folder`, `step` pieces in. Each piece
// grows the file being fetched (its bytes so far in "<file>.partial", its resume validator beside them),
// moves it in place once whole, as the hub client's transfers do, and begins the next file.
void downloadAnotherPrecision(const fs::path &folder, const std::string &model, int step) {
    static constexpr std::array<const char *, 3> kFiles{"weights/weight.bin", "model.mil", "coremldata.bin"};
    const fs::path bundle = folder / (fs::path(model).stem().string() + "_fp16.mlmodelc");
    const auto begin = [&](int index) {
        const fs::path file = bundle / kFiles.at(static_cast<std::size_t>(index) % kFiles.size());
        fs::create_directories(file.parent_path());
        std::ofstream(file.string() + ".partial", std::ios::binary | std::ios::app) << std::string(1 << 16, 'w');
        testing::writeFile(file.string() + ".partial.etag", "\"" + std::to_string(index) + "-hub\"\n");
        return file;
    };
    if (step == 0) {
        begin(0);
        return;
    }
    const fs::path file = begin(step - 1);
    fs::remove(file.string() + ".partial.etag");
    fs::rename(file.string() + ".partial", file);
    begin(step);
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

    // The old release in place with what lies beside it, the store and its lock file as the cell has them.
    void prepare(Cell cell, Beside beside) {
        fs::create_directories(root_);
        testing::setOwnerBelow(root_, 0);
        for (const auto &leftover : fs::directory_iterator(root_))
            fs::remove_all(leftover.path());
        fs::copy(kept_ / "old", folder_, fs::copy_options::recursive);
        if (beside == Beside::aDownloadUnderWay)
            downloadAnotherPrecision(folder_, modelNames(reader_).front(), 0);
        if (cell == Cell::lockFileOfAnotherUserUnreadable) {
            testing::setOwnerBelow(root_, testing::kOtherUser);
            const fs::path lockFile = ModelStoreLock::lockFile(folder_);
            testing::writeFile(lockFile, "");
            fs::permissions(lockFile, fs::perms::owner_read | fs::perms::owner_write);
        }
        if (beside == Beside::aSubfolderItMayNotList) {
            testing::writeFile(folder_ / "private" / "notes.txt", "root's own\n");
            fs::permissions(folder_ / "private", fs::perms::owner_all);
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
        const fs::path home = home_.path();
        return testing::StoreChild([=, &paused, &resume] {
            const auto modelRead = [&](const std::string &model) {
                if (model != pausedModel(reader))
                    return;
                paused.give(kPaused);
                if (!resume.await())
                    throw std::runtime_error("the reader was never resumed");
            };
            const std::string hubClientRead = "Compiled model ";
            AppLogger::setMinimumLevel(AppLogger::Level::debug);
            AppLogger::replaceSinks(
                {.systemLog =
                     [&](AppLogger::Level, const std::string &, const std::string &, std::string_view message) {
                         if (message.starts_with(hubClientRead))
                             modelRead(std::string(
                                 message.substr(hubClientRead.size(),
                                                message.find(' ', hubClientRead.size()) - hubClientRead.size())));
                     },
                 .console = {},
                 .now = {}});
            ModelRegistry::setBaseURL("http://127.0.0.1:9");
            // The engines' own store is the one below `home`.
            ::setenv("XDG_DATA_HOME", home.c_str(), 1);
            if (cell == Cell::lockFileMissingReadOnly)
                testing::mountReadOnly(root);
            else
                testing::becomeOtherUser();
            std::ofstream failure(failureFile);
            const EndSaid ended(paused);
            try {
                const auto releases = releasesLoaded(reader, root, modelRead);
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
    // `step` counts the owner's acts in the case.
    void actAsOwner(Owner owner, const std::string &name, int step) const {
        if (owner == Owner::nothing)
            return;
        const fs::path folder = folder_;
        const fs::path release = kept_ / name;
        const std::string firstModel = modelNames(reader_).front();
        const ChildEnd end = testing::runInChild([&] {
            const ModelStoreLock lock(folder);
            lock.requireLocked();
            if (owner == Owner::downloadsAnotherPrecision) {
                downloadAnotherPrecision(folder, firstModel, step);
            } else if (owner == Owner::replacesTheFolder) {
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
    fs::path root_ = home_ / "Sonvale" / "Models";
    fs::path folder_;
};

// A folder that is read without its lock (another user's lock file that cannot be opened, a read-only mount
// where none can be made) may be replaced by the lock's owner between two of the reader's file opens, here
// while one of its models is read: by the hub client's loader, by the offline diarizer, which reads its
// folder in three steps, by the Parakeet recognizer, which reads each model in a load of its own (the
// replacement falling between two of them), and by SenseVoice's load of the folder its download returned.
// The load then returns every model of one release, or fails naming the folder: never models of both
// releases as a success. A release replaced while every read of it goes on fails so. Left alone, the folder
// loads as the release it holds: also while the owner downloads another precision into it during every
// read, and with a subfolder the reader may not list. A folder the reader may not list at all fails, and
// not as a replacement.
TEST(UnlockedRead, AReleaseReplacedWhileItIsReadIsReadWholeOrRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for mount namespaces and other users";
    struct Case {
        const char *name;
        Cell cell;
        Owner owner;
        // Whether the owner acts during every read (else during the first).
        bool duringEveryRead;
        Beside beside;
        Expect expect;
    };
    const Cell otherUsers = Cell::lockFileOfAnotherUserUnreadable;
    const Cell readOnly = Cell::lockFileMissingReadOnly;
    const Case cases[] = {
        {"another user's unreadable lock file, left alone", otherUsers, Owner::nothing, false, Beside::nothing,
         Expect::theOldRelease},
        {"another user's unreadable lock file, folder replaced", otherUsers, Owner::replacesTheFolder, false,
         Beside::nothing, Expect::oneReleaseOrARefusal},
        {"another user's unreadable lock file, places traded inside", otherUsers, Owner::tradesPlacesInside, false,
         Beside::nothing, Expect::oneReleaseOrARefusal},
        {"another user's unreadable lock file, places traded during every read", otherUsers, Owner::tradesPlacesInside,
         true, Beside::nothing, Expect::aRefusal},
        {"another user's unreadable lock file, another precision downloading during every read", otherUsers,
         Owner::downloadsAnotherPrecision, true, Beside::aDownloadUnderWay, Expect::theOldRelease},
        {"another user's unreadable lock file, places traded inside beside a download", otherUsers,
         Owner::tradesPlacesInside, false, Beside::aDownloadUnderWay, Expect::oneReleaseOrARefusal},
        {"another user's unreadable lock file, a subfolder it may not list", otherUsers, Owner::nothing, false,
         Beside::aSubfolderItMayNotList, Expect::theOldRelease},
        {"read-only mount without a lock file, left alone", readOnly, Owner::nothing, false, Beside::nothing,
         Expect::theOldRelease},
        {"read-only mount without a lock file, folder replaced", readOnly, Owner::replacesTheFolder, false,
         Beside::nothing, Expect::oneReleaseOrARefusal},
        {"read-only mount without a lock file, places traded inside", readOnly, Owner::tradesPlacesInside, false,
         Beside::nothing, Expect::oneReleaseOrARefusal},
        {"read-only mount without a lock file, folder replaced during every read", readOnly, Owner::replacesTheFolder,
         true, Beside::nothing, Expect::aRefusal},
        {"read-only mount without a lock file, another precision downloading during every read", readOnly,
         Owner::downloadsAnotherPrecision, true, Beside::aDownloadUnderWay, Expect::theOldRelease},
        {"read-only mount without a lock file, folder replaced during every read beside a download", readOnly,
         Owner::replacesTheFolder, true, Beside::aDownloadUnderWay, Expect::aRefusal},
    };
    for (const auto &[readerName, reader] :
         {std::pair{"hub client", Reader::hubClient}, std::pair{"offline diarizer", Reader::offlineDiarizer},
          std::pair{"Parakeet recognizer", Reader::parakeetRecognizer},
          std::pair{"SenseVoice in two steps", Reader::senseVoiceInTwoSteps}}) {
        SharedStore store(reader);
        const std::size_t modelCount = modelNames(reader).size();
        ASSERT_GE(modelCount, 2U) << "the reader must open files between two models";
        for (const auto &row : cases) {
            SCOPED_TRACE(std::string(readerName) + ", " + row.name);
            store.prepare(row.cell, row.beside);
            const Signal paused;
            const Signal resume;
            auto child = store.read(row.cell, paused, resume);
            int acts = 0;
            for (std::optional<char> said; (said = paused.await()) != SharedStore::kEnded;) {
                ASSERT_EQ(said, SharedStore::kPaused) << "the reader neither read nor ended";
                if (acts == 0 || row.duringEveryRead) {
                    ++acts;
                    store.actAsOwner(row.owner, acts % 2 == 1 ? "new" : "old", acts);
                }
                resume.give();
            }
            const ChildEnd end = child.ended();
            const auto releases = store.loaded();
            if (row.expect == Expect::theOldRelease) {
                EXPECT_EQ(end, ChildEnd::succeeded) << store.failure();
                EXPECT_EQ(releases.count("old"), modelCount) << store.failure();
                continue;
            }
            if (row.expect == Expect::aRefusal) {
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

// A folder the reader may not list at all is not known to hold any release: the load fails saying so,
// naming the folder, and not as a replacement that never happened.
TEST(UnlockedRead, AFolderItMayNotListIsRefusedAsSuch) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for other users";
    for (const auto &[readerName, reader] :
         {std::pair{"hub client", Reader::hubClient}, std::pair{"offline diarizer", Reader::offlineDiarizer}}) {
        SCOPED_TRACE(readerName);
        SharedStore store(reader);
        store.prepare(Cell::lockFileOfAnotherUserUnreadable, Beside::nothing);
        testing::setOwnerBelow(store.folder(), 0);
        fs::permissions(store.folder(), fs::perms::owner_all);
        const Signal paused;
        const Signal resume;
        auto child = store.read(Cell::lockFileOfAnotherUserUnreadable, paused, resume);
        EXPECT_EQ(paused.await(), SharedStore::kEnded) << "read a folder it may not list";
        EXPECT_EQ(child.ended(), ChildEnd::failed);
        const std::string failure = store.failure();
        EXPECT_NE(failure.find("Failed to load " + store.folder().string()), std::string::npos) << failure;
        EXPECT_NE(failure.find("Cannot list the model folder"), std::string::npos) << failure;
        EXPECT_EQ(failure.find("replaced"), std::string::npos) << failure;
    }
}

} // namespace
} // namespace unlocked_read_test
} // namespace sonvale
