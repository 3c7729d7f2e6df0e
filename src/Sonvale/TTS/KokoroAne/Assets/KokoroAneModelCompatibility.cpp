/*
 * Tells stale model bundles from current ones by searching the bytes of each bundle's description
 * for one marker, without parsing the file. A description that cannot be read counts as lacking
 * the marker, so its bundle is listed for migration beside the outdated ones.
 */
#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneModelCompatibility.hpp"

#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneFileOperations.hpp"
#include "platform/core/MappedFile.hpp"

#include <string>

namespace sonvale {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMarker = "[FlexibleShapeInformation =";
constexpr const char *kModelDescription = "model.mil";

// Missing, unreadable and empty files read as no bytes.
std::string noModelDescriptionBytes(const fs::path &) {
    return {};
}

} // namespace

std::string_view KokoroAneModelCompatibility::flexibleShapeAttribute() {
    return kMarker;
}

bool KokoroAneModelCompatibility::hasFlexibleShapeInformation(const fs::path &bundle) {
    const platform::MappedFile description(bundle / kModelDescription, &noModelDescriptionBytes);
    // The fallback's empty bytes cannot contain the marker, so a missing description gives false
    // without a check of its own.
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
