#include "ombrel-listen/MicUseWatch.hpp"

#include "platform/text/Unicode.hpp"

#include <set>

namespace ombrel {
namespace {

using sonvale::platform::capture::RecordStreamInfo;

// The identifier an application gives itself, else its program's name.
const std::string &identifierOf(const RecordStreamInfo &stream) {
    return stream.applicationId.empty() ? stream.processBinary : stream.applicationId;
}

// Any client may name itself anything; composing (and repairing) the text keeps equal names equal and
// keeps one malformed name from making the whole event unwritable.
std::string composed(const std::string &identifier) {
    std::string text;
    for (const auto &character : sonvale::platform::text::characters(identifier))
        text += character;
    return text;
}

} // namespace

MicUseWatch::MicUseWatch(std::int32_t ownProcess, std::int32_t parentProcess)
    : ownProcess_(ownProcess), parentProcess_(parentProcess) {}

std::vector<std::string> MicUseWatch::appsUsingInput(const std::vector<RecordStreamInfo> &streams) const {
    // UTF-8 byte order is code point order, so the set's order is the order to report.
    std::set<std::string> apps;
    for (const auto &stream : streams) {
        if (stream.corked || stream.recordsMonitor)
            continue;
        const std::int32_t process = stream.processId.value_or(0);
        if (process == ownProcess_ || process == parentProcess_)
            continue;
        if (auto identifier = composed(identifierOf(stream)); !identifier.empty())
            apps.insert(std::move(identifier));
    }
    return {apps.begin(), apps.end()};
}

std::optional<std::vector<std::string>> MicUseWatch::update(const std::vector<RecordStreamInfo> &streams) {
    auto apps = appsUsingInput(streams);
    if (previous_ == apps)
        return std::nullopt;
    previous_ = apps;
    return apps;
}

} // namespace ombrel
