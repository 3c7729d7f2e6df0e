/*
 * Checks EventWriter at two levels: encode, which turns an event into one line of text or nothing,
 * and emit, which writes to a file descriptor. The emit tests hand the writer one end of a pipe
 * while a thread drains the other. PipeReader::lines then closes the write end and waits for that
 * thread, so it may be called only once all writing is over.
 */
#include "ombrel-listen/EventWriter.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <map>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace ombrel {
namespace {

using nlohmann::json;

// Both ends of a pipe and a thread that reads everything written into it.
class PipeReader {
public:
    PipeReader() {
        int fds[2];
        if (::pipe(fds) != 0)
            throw std::runtime_error("pipe");
        readFd_ = fds[0];
        writeFd_ = fds[1];
        // Reading starts at once because a pipe holds a limited amount: a test that writes
        // megabytes before asking for the lines would otherwise block for good.
        reader_ = std::thread([this] {
            char buffer[65536];
            ssize_t n;
            while ((n = ::read(readFd_, buffer, sizeof buffer)) > 0)
                text_.append(buffer, static_cast<size_t>(n));
        });
    }
    ~PipeReader() {
        // Needed when a test ends without calling lines: destroying a thread that is still
        // joinable terminates the process.
        finishWriting();
        ::close(readFd_);
    }

    int writeFd() const { return writeFd_; }

    // Everything written, once the writer is finished.
    std::vector<std::string> lines() {
        // text_ has no lock. The join in here is what puts the thread's appends before the reading
        // below.
        finishWriting();
        std::vector<std::string> lines;
        std::istringstream in(text_);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        // getline also returns a last piece that lacks its newline, so the ending is checked
        // separately.
        EXPECT_TRUE(text_.empty() || text_.back() == '\n') << "last line not ended";
        return lines;
    }

private:
    void finishWriting() {
        // -1 marks the writer as finished, so the destructor's call after lines neither closes the
        // descriptor again nor joins twice.
        if (writeFd_ < 0)
            return;
        ::close(writeFd_);
        writeFd_ = -1;
        // The thread stops at end of file, which comes only after the write end is closed; joining
        // before that would hang.
        reader_.join();
    }

    int readFd_ = -1;
    int writeFd_ = -1;
    std::string text_;
    std::thread reader_;
};

TEST(EventWriter, EscapesEverySlashAndReadsBackTheSameText) {
    const json event{{"type", "stopped"},
                     {"me", "/home/ana/Meetings/2026-12-14/me.wav"},
                     {"them", "/home/ana/Meetings/2026-12-14/them.wav"},
                     {"seconds", 61.25}};
    const auto line = EventWriter::encode(event);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->back(), '\n');
    EXPECT_EQ(std::count(line->begin(), line->end(), '\n'), 1);
    // The raw text is searched because parsing turns an escaped slash and a plain one into the
    // same character.
    EXPECT_NE(line->find(R"("\/home\/ana\/Meetings\/2026-12-14\/me.wav")"), std::string::npos) << *line;
    EXPECT_EQ(line->find(' '), std::string::npos) << "compact JSON has no blanks: " << *line;
    EXPECT_EQ(json::parse(*line), event);
}

TEST(EventWriter, KeepsTextThatOnlyLooksEscapedAndNonAsciiText) {
    // The raw string holds a real backslash before the slash, and both characters must come back.
    const json event{{"type", "line"}, {"text", R"(a\/b "quoted" Tschüß… 日本)"}, {"start", 0.5}, {"end", 1.0}};
    const auto line = EventWriter::encode(event);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(json::parse(*line), event);
}

TEST(EventWriter, DropsEventsWithNumbersJsonCannotSpell) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // The second event hides its infinity inside an array of objects, where a look at the
    // top-level values alone would miss it.
    const std::vector<json> broken{
        {{"type", "line"}, {"start", std::nan("")}},
        {{"type", "speakers"}, {"segments", json::array({json{{"start", 0.0}, {"end", inf}}})}},
    };
    PipeReader pipe;
    EventWriter writer(pipe.writeFd());
    for (const auto &event : broken) {
        EXPECT_FALSE(EventWriter::encode(event).has_value()) << event.dump();
        writer.emit(event);
    }
    // A good event after the broken ones shows that they wrote nothing and that the writer still
    // works.
    writer.emit({{"type", "done"}});
    EXPECT_EQ(pipe.lines(), std::vector<std::string>{R"({"type":"done"})"});
}

// A file name that is not UTF-8 must not cost the parent its "error" or "stopped" event.
TEST(EventWriter, WritesTextThatIsNotUtf8WithTheBadBytesReplaced) {
    // \xC3 opens a two-byte sequence that never continues, and \xE9 is followed by ASCII instead
    // of continuation bytes. Each becomes one U+FFFD while its neighbours stay.
    const struct {
        json event;
        json written;
    } table[] = {
        {{{"type", "line"}, {"text", "caf\xC3"}}, {{"type", "line"}, {"text", "caf\uFFFD"}}},
        {{{"type", "error"}, {"message", "cannot open x\xE9.wav"}}, {{"type", "error"}, {"message", "cannot open x\uFFFD.wav"}}},
        {{{"type", "stopped"}, {"me", "/tmp/d\xE9/me.wav"}}, {{"type", "stopped"}, {"me", "/tmp/d\uFFFD/me.wav"}}},
    };
    for (const auto &entry : table) {
        const auto line = EventWriter::encode(entry.event);
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(json::parse(*line), entry.written) << *line;
    }
}

TEST(EventWriter, ConcurrentEventsComeOutAsWholeLines) {
    constexpr int kThreads = 8;
    constexpr int kEventsPerThread = 60;
    // Longer than a pipe takes in one atomic write, so unguarded writers would mix.
    const std::string longText(20000, 'x');

    PipeReader pipe;
    EventWriter writer(pipe.writeFd());
    {
        // jthread joins when destroyed, so the end of this block waits for all writers before
        // lines closes their descriptor.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEventsPerThread; ++i)
                    writer.emit({{"type", "partial"},
                                 {"who", "/thread/" + std::to_string(t)},
                                 {"text", longText},
                                 {"start", i}});
            });
    }

    // Threads may interleave freely, but each one's events must keep their order. The map starts a
    // new thread's counter at 0, so its "start" values have to run 0, 1, 2 and so on.
    std::map<std::string, int> nextIndexByThread;
    const auto lines = pipe.lines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kEventsPerThread));
    for (const auto &line : lines) {
        const json event = json::parse(line);
        EXPECT_EQ(event["text"], longText);
        int &next = nextIndexByThread[event["who"].get<std::string>()];
        EXPECT_EQ(event["start"], next++);
    }
    EXPECT_EQ(nextIndexByThread.size(), static_cast<size_t>(kThreads));
}

} // namespace
} // namespace ombrel
