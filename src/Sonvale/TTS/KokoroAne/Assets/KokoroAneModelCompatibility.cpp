#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneModelCompatibility.hpp"

#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneFileOperations.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sonvale {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMarker = "[FlexibleShapeInformation =";
constexpr const char *kModelDescription = "model.mil";

// A read-only mapping of a regular file; empty when the file cannot be opened, is no regular file or
// has no bytes.
class MappedFile {
public:
    explicit MappedFile(const fs::path &file) {
        const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0)
            return;
        struct stat info {};
        if (::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
            void *address =
                ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, descriptor, 0);
            if (address != MAP_FAILED) {
                address_ = address;
                size_ = static_cast<std::size_t>(info.st_size);
            }
        }
        ::close(descriptor);
    }
    ~MappedFile() {
        if (address_)
            ::munmap(address_, size_);
    }
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    std::string_view bytes() const { return {static_cast<const char *>(address_), size_}; }

private:
    void *address_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace

std::string_view KokoroAneModelCompatibility::flexibleShapeAttribute() {
    return kMarker;
}

bool KokoroAneModelCompatibility::hasFlexibleShapeInformation(const fs::path &bundle) {
    const MappedFile description(bundle / kModelDescription);
    return description.bytes().find(kMarker) != std::string_view::npos;
}

std::vector<std::string> KokoroAneModelCompatibility::existingBundlesRequiringMigration(
    const fs::path &folder, const std::set<std::string> &modelNames, const KokoroAneFileOperations &files) {
    std::vector<std::string> stale;
    for (const auto &name : modelNames)
        if (files.exists(folder / name) && !hasFlexibleShapeInformation(folder / name))
            stale.push_back(name);
    return stale;
}

} // namespace sonvale
