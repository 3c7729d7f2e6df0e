#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace sonvale {

class KokoroAneFileOperations;

// Whether cached Kokoro model bundles carry the flexible-shape description that current runtimes need.
// A bundle is current when its "model.mil" holds the marker text anywhere.
class KokoroAneModelCompatibility {
public:
    KokoroAneModelCompatibility() = delete;

    // The 27 bytes of "[FlexibleShapeInformation =".
    static std::string_view flexibleShapeAttribute();

    // Whether `bundle`/model.mil can be read and holds the marker; never fails.
    static bool hasFlexibleShapeInformation(const std::filesystem::path &bundle);

    // The names, in ascending order, for which something exists at folder/name (asked of `files`) and
    // whose model description is unreadable or lacks the marker. A missing bundle is not listed.
    static std::vector<std::string> existingBundlesRequiringMigration(const std::filesystem::path &folder,
                                                                      const std::set<std::string> &modelNames,
                                                                      const KokoroAneFileOperations &files);
};

} // namespace sonvale
