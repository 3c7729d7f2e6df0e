#pragma once

#include <functional>

namespace sonvale::platform {

// The operating-system release that version-dependent defaults are chosen by. Linux has no release line
// that matches the numbers these defaults were written for, so the process reports 26.0.0 unless a
// provider is installed (tests install one to reach the other branches).
struct OperatingSystemVersion {
    int majorVersion = 26;
    int minorVersion = 0;
    int patchVersion = 0;

    using Provider = std::function<OperatingSystemVersion()>;

    // Asks the installed provider at every call; 26.0.0 without one.
    static OperatingSystemVersion current();
    // Installs `provider` (an empty one goes back to the default) and returns the previous one.
    static Provider setProvider(Provider provider);

    friend bool operator==(const OperatingSystemVersion &, const OperatingSystemVersion &) = default;
};

} // namespace sonvale::platform
