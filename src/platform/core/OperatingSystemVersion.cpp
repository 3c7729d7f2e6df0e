/*
 * Holds one process-wide provider behind a mutex, which current() asks for the release and
 * setProvider() replaces.
 */
#include "platform/core/OperatingSystemVersion.hpp"

#include <mutex>

namespace sonvale::platform {

namespace {

struct ProviderSlot {
    std::mutex mutex;
    OperatingSystemVersion::Provider provider;
};

ProviderSlot &slot() {
    static ProviderSlot instance;
    return instance;
}

} // namespace

OperatingSystemVersion OperatingSystemVersion::current() {
    Provider provider;
    {
        // Only the copy is made under the lock; the call comes after it, so a provider may itself
        // use current() or setProvider() without deadlocking.
        std::lock_guard lock(slot().mutex);
        provider = slot().provider;
    }
    return provider ? provider() : OperatingSystemVersion{};
}

OperatingSystemVersion::Provider OperatingSystemVersion::setProvider(Provider provider) {
    std::lock_guard lock(slot().mutex);
    std::swap(slot().provider, provider);
    return provider;
}

} // namespace sonvale::platform
