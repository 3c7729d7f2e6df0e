/*
 * Tests how MicUseWatch turns a list of record streams into the sorted names of applications using
 * an input, without a sound server. Streams are made by small helpers and passed in directly. The
 * first two tests check the list itself; the last one calls update repeatedly, which remembers the
 * previous list and answers only when it differs.
 */
#include "ombrel-listen/MicUseWatch.hpp"

#include <gtest/gtest.h>

namespace ombrel {
namespace {

using sonvale::platform::capture::RecordStreamInfo;
using Apps = std::vector<std::string>;

// Made-up process ids for the listener and its parent; the watch gets them through its
// constructor, so the results don't depend on the real ones.
constexpr std::int32_t kOwn = 500;
constexpr std::int32_t kParent = 400;

// The default process 1234 is neither of the two ids above, so a stream counts as foreign unless a
// case says otherwise.
RecordStreamInfo recording(std::string id, std::optional<std::int32_t> process = 1234, std::string binary = "") {
    RecordStreamInfo stream;
    stream.applicationId = std::move(id);
    stream.processId = process;
    stream.processBinary = std::move(binary);
    return stream;
}

RecordStreamInfo corked(RecordStreamInfo stream) {
    stream.corked = true;
    return stream;
}

RecordStreamInfo ofMonitor(RecordStreamInfo stream) {
    stream.recordsMonitor = true;
    return stream;
}

TEST(MicUseWatch, ReportsRunningInputStreamsOfOtherApplications) {
    struct Case {
        const char *name;
        std::vector<RecordStreamInfo> streams;
        Apps want;
    };
    // Order goes by code point, so the capital in "Teams" comes before "org.a". The two spellings
    // of "café", one with a single é and one with e plus a combining accent, merge into the first
    // form. The stray byte FF becomes U+FFFD, written EF BF BD in UTF-8.
    const Case cases[] = {
        {"nothing records", {}, {}},
        {"one recorder", {recording("org.example.Call")}, {"org.example.Call"}},
        {"sorted by code point",
         {recording("zoom"), recording("Teams"), recording("org.b"), recording("org.a")},
         {"Teams", "org.a", "org.b", "zoom"}},
        {"one identifier for several processes",
         {recording("org.example.Call", 10), recording("org.example.Call", 11)},
         {"org.example.Call"}},
        {"corked streams take no audio", {corked(recording("org.example.Idle"))}, {}},
        {"monitor recorders record what is played", {ofMonitor(recording("org.example.Screen"))}, {}},
        {"the listener itself", {recording("ombrel", kOwn)}, {}},
        {"its parent", {recording("org.example.Parent", kParent)}, {}},
        {"the program's name stands in for a missing identifier", {recording("", 77, "firefox")}, {"firefox"}},
        {"nameless streams (the server's own loopbacks)", {recording("", std::nullopt, "")}, {}},
        {"a stream without a process id counts as process 0",
         {recording("org.example.Remote", std::nullopt)},
         {"org.example.Remote"}},
        {"canonically equal names are one", {recording("caf\xC3\xA9"), recording("cafe\xCC\x81")}, {"caf\xC3\xA9"}},
        {"a malformed name is repaired", {recording("bad\xFF")}, {"bad\xEF\xBF\xBD"}},
    };
    const MicUseWatch watch(kOwn, kParent);
    for (const auto &testCase : cases)
        EXPECT_EQ(watch.appsUsingInput(testCase.streams), testCase.want) << testCase.name;
}

TEST(MicUseWatch, ProcessZeroIsLeftOutWhenItIsTheParent) {
    // A stream without a process id counts as process 0, so with parent 0 it is taken for the
    // parent's own and left out.
    const MicUseWatch adopted(kOwn, 0);
    EXPECT_EQ(adopted.appsUsingInput({recording("org.example.Remote", std::nullopt)}), Apps{});
}

TEST(MicUseWatch, ReportsTheFirstPassAndThenOnlyChanges) {
    MicUseWatch watch(kOwn, kParent);
    EXPECT_EQ(watch.update({}), Apps{}) << "the first pass reports even an empty list";
    // No value means nothing changed, which differs from an empty list: that one says nobody uses
    // the input any more.
    EXPECT_EQ(watch.update({}), std::nullopt);
    EXPECT_EQ(watch.update({recording("org.example.Call")}), Apps{"org.example.Call"});
    EXPECT_EQ(watch.update({recording("org.example.Call", 99)}), std::nullopt) << "another process, same list";
    // Corking the stream takes its application off the list, and that change is reported as an
    // empty list.
    EXPECT_EQ(watch.update({corked(recording("org.example.Call"))}), Apps{});
}

} // namespace
} // namespace ombrel
