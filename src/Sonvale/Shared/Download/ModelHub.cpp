/*
 * Forwards the session and the offline switch to HFClient, which holds that state, and keeps just
 * the logger here.
 */
#include "Sonvale/Shared/Download/ModelHub.hpp"

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/HFClient.hpp"

namespace sonvale {

platform::net::HTTPClient &ModelHub::session() {
    return HFClient::session();
}

bool ModelHub::offlineMode() {
    return HFClient::offlineMode();
}

void ModelHub::setOfflineMode(bool offline) {
    HFClient::setOfflineMode(offline);
}

const AppLogger &ModelHub::logger() {
    // A function-local static is initialised once even when parallel download threads make the
    // first call together.
    static const AppLogger instance("DownloadUtils");
    return instance;
}

} // namespace sonvale
