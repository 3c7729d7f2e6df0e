/*
 * Feeds partial texts, end-of-utterance signals, manual commits and resets to a
 * PunctuationCommitLayer and checks how each update splits the text into a committed part and a
 * ghost part that may still change. Updates arrive on two paths, as the return value of the call
 * and through the callback, and timeout commits come through the callback alone, on a timer
 * thread. Recorder gathers the callback's updates under a lock, and expectUpdate compares one of
 * them with the expected texts and reason. Most timer tests step a fake clock by hand, so a
 * deadline passes when the test says so; a few use the machine's clock.
 */
#include "Sonvale/ASR/Shared/PunctuationCommitLayer.hpp"

#include "SteppedDebounceClock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

using namespace sonvale;
using sonvale::testing::SteppedDebounceClock;
using namespace std::chrono_literals;

namespace {

const std::set<std::string> kMarks{".", "?", "!"};
constexpr double kTimeout = 0.5;
// The same half second as kTimeout, in the clock's own units. The two must change together,
// because tests advance the clock by this step to land exactly on the layer's deadline.
constexpr auto kTimeoutStep = std::chrono::nanoseconds(500'000'000);

// Collects the updates a layer hands to its callback, from whatever thread.
class Recorder {
public:
    // The callback holds a plain pointer to this recorder, so the recorder has to exist for as
    // long as the layer can still deliver an update.
    void attach(PunctuationCommitLayer &layer) {
        layer.setUpdateCallback([this](const CommitLayerUpdate &update) { record(update); });
    }

    void record(const CommitLayerUpdate &update) {
        std::lock_guard lock(mutex_);
        updates_.push_back(update);
        changed_.notify_all();
    }

    // Hands out a copy, so a test can index into the result while a timer thread may still be
    // appending.
    std::vector<CommitLayerUpdate> updates() const {
        std::lock_guard lock(mutex_);
        return updates_;
    }

    // Waits in real time, up to kGuard, for at least count updates, and returns at once if they
    // are already there. It sets no upper bound, so tests that need an exact number check the size
    // afterwards.
    bool reaches(size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, SteppedDebounceClock::kGuard, [&] { return updates_.size() >= count; });
    }

    // Updates without a reason, such as a partial text with no mark, are not counted for any kind.
    size_t count(CommitReason::Kind kind) const {
        std::lock_guard lock(mutex_);
        return std::count_if(updates_.begin(), updates_.end(), [&](const CommitLayerUpdate &update) {
            return update.lastCommitReason && update.lastCommitReason->kind() == kind;
        });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<CommitLayerUpdate> updates_;
};

// Turns an absent reason into "none", so that two optional reasons can be compared as strings and
// a failed check prints readable text.
std::string reasonText(const std::optional<CommitReason> &reason) {
    return reason ? describe(*reason) : "none";
}

// The total text is not a parameter because it must equal committed plus ghost, with no separator
// added between them.
void expectUpdate(const CommitLayerUpdate &update, const std::string &committed, const std::string &ghost,
                  const std::optional<CommitReason> &reason) {
    EXPECT_EQ(update.committedText, committed);
    EXPECT_EQ(update.ghostText, ghost);
    EXPECT_EQ(update.totalText, committed + ghost);
    EXPECT_EQ(reasonText(update.lastCommitReason), reasonText(reason));
}

} // namespace

TEST(PunctuationCommitLayer, CommitsPartialTextUpToItsLastMark) {
    struct Case {
        const char *name;
        std::set<std::string> marks;
        std::vector<std::string> earlier; // partial texts fed first
        std::string partial;
        std::string committed, ghost;
        // Belongs to the last call alone: after "Hello. " has been committed, the partial "world"
        // commits nothing new and so reports no reason.
        std::optional<CommitReason> reason;
    };
    // The cut falls after the last mark and the whitespace that follows it, which is kept as it
    // stands. Where no whitespace follows, one blank is added: "e.g" gives "e. " and "g", and "All
    // done!" gives "All done! ". A new partial replaces the ghost but never the committed text:
    // "One. two" leaves "One. " committed, then "two three. four" makes it "One. two three. " with
    // "four" as ghost.
    const std::vector<Case> cases{
        {"mark then two words",
         kMarks,
         {},
         "Hello world. How are",
         "Hello world. ",
         "How are",
         CommitReason::punctuation(".")},
        {"mark at the end", kMarks, {}, "All done!", "All done! ", "", CommitReason::punctuation("!")},
        {"last of several marks", kMarks, {}, "One. Two? Three", "One. Two? ", "Three", CommitReason::punctuation("?")},
        {"line end is the separator",
         kMarks,
         {},
         "First line.\nNext",
         "First line.\n",
         "Next",
         CommitReason::punctuation(".")},
        {"all whitespace after the mark is kept",
         kMarks,
         {},
         "Wait. \t\r\n word",
         "Wait. \t\r\n ",
         "word",
         CommitReason::punctuation(".")},
        {"only whitespace after the mark", kMarks, {}, "Wait.  ", "Wait.  ", "", CommitReason::punctuation(".")},
        {"mark glued to the next word", kMarks, {}, "e.g", "e. ", "g", CommitReason::punctuation(".")},
        {"empty partial", kMarks, {}, "", "", "", std::nullopt},
        {"no mark", kMarks, {}, "still talking", "", "still talking", std::nullopt},
        {"empty mark set", {}, {}, "Hi. There!", "", "Hi. There!", std::nullopt},
        {"ghost after committed text ending in a blank",
         kMarks,
         {"Hello. "},
         "world",
         "Hello. ",
         "world",
         std::nullopt},
        {"later partial appends whole",
         kMarks,
         {"One. two"},
         "two three. four",
         "One. two three. ",
         "four",
         CommitReason::punctuation(".")},
        {"ideographic mark and space",
         {"\u3002"},
         {},
         "\u7D42\u308F\u308A\u3002\u3000\u6B21",
         "\u7D42\u308F\u308A\u3002\u3000",
         "\u6B21",
         CommitReason::punctuation("\u3002")},
        {"no-break space is whitespace",
         kMarks,
         {},
         "Oui\u00A0!\u00A0Non",
         "Oui\u00A0!\u00A0",
         "Non",
         CommitReason::punctuation("!")},
        // A full stop carrying a combining accent is a different character.
        {"accented full stop is no mark", kMarks, {}, "a.\u0301b", "", "a.\u0301b", std::nullopt},
        // A mark configured decomposed matches the composed character, and the text keeps its own form.
        {"canonically equivalent mark",
         {"e\u0301"},
         {},
         "caf\u00E9 noir",
         "caf\u00E9 ",
         "noir",
         CommitReason::punctuation("\u00E9")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Timeout commits are switched off here, so punctuation alone can move text out of the
        // ghost.
        auto layer = PunctuationCommitLayer::make(kTimeout, c.marks, false, std::make_shared<SteppedDebounceClock>());
        for (const auto &text : c.earlier)
            layer->processPartialText(text);
        // Attached after the earlier texts, so that the recorder sees just the one update under
        // test.
        Recorder recorder;
        recorder.attach(*layer);
        const auto update = layer->processPartialText(c.partial);
        expectUpdate(update, c.committed, c.ghost, c.reason);
        const auto seen = recorder.updates();
        // One call must yield one callback, with the same content as the returned update. The
        // assertion also guards the index below.
        ASSERT_EQ(seen.size(), 1u);
        expectUpdate(seen[0], c.committed, c.ghost, c.reason);
    }
}

TEST(PunctuationCommitLayer, EndOfUtteranceAndManualCommitJoinGhostText) {
    struct Case {
        const char *name;
        std::vector<std::string> partials;
        bool endOfUtterance; // else a manual commit
        std::string committed;
    };
    // A commit reports its reason even when there is no ghost text to move: "Done." is already
    // committed as "Done. " by its mark, and end of utterance leaves that text alone. With no
    // partial at all, the committed text stays empty and the reason is still set.
    const std::vector<Case> cases{
        {"ghost alone has no leading blank", {"hello there"}, false, "hello there"},
        {"blank after committed word", {"x"}, true, "x"},
        {"no blank after committed blank", {"a. b"}, true, "a. b"},
        {"no blank after committed line end", {"A.\nB"}, false, "A.\nB"},
        {"nothing to commit", {"Done."}, true, "Done. "},
        {"nothing at all", {}, false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto layer = PunctuationCommitLayer::make(kTimeout, kMarks, false, std::make_shared<SteppedDebounceClock>());
        for (const auto &text : c.partials)
            layer->processPartialText(text);
        Recorder recorder;
        recorder.attach(*layer);
        const auto reason = c.endOfUtterance ? CommitReason::endOfUtterance() : CommitReason::manualCommit();
        const auto update = c.endOfUtterance ? layer->processEOU() : layer->manualCommit();
        expectUpdate(update, c.committed, "", reason);
        ASSERT_EQ(recorder.updates().size(), 1u);
        expectUpdate(recorder.updates()[0], c.committed, "", reason);
    }

    // Two manual commits in a row are joined by one blank.
    auto layer = PunctuationCommitLayer::make(kTimeout, kMarks, false, std::make_shared<SteppedDebounceClock>());
    // The first commit leaves "x" without a trailing blank; the blank is put in only when "y" is
    // joined to it.
    layer->processPartialText("x");
    layer->manualCommit();
    layer->processPartialText("y");
    expectUpdate(layer->manualCommit(), "x y", "", CommitReason::manualCommit());
}

TEST(PunctuationCommitLayer, TimeoutCommitsGhostTextOnlyWhenConfigured) {
    for (const bool commitOnTimeout : {true, false}) {
        SCOPED_TRACE(commitOnTimeout);
        const auto clock = std::make_shared<SteppedDebounceClock>();
        auto layer = PunctuationCommitLayer::make(kTimeout, kMarks, commitOnTimeout, clock);
        // Committed before the recorder is attached, so the later timeout has existing text to
        // join and must produce "first second part".
        layer->processPartialText("first");
        layer->manualCommit();
        Recorder recorder;
        recorder.attach(*layer);
        layer->processPartialText("second part");
        ASSERT_TRUE(clock->settles(1));

        // Stops one nanosecond short of the deadline, at 499,999,999 ns, where the partial's own
        // update must still be the only one. The next step of 1 ns reaches the deadline exactly.
        clock->advance(kTimeoutStep - 1ns);
        ASSERT_TRUE(clock->settles(1));
        EXPECT_EQ(recorder.updates().size(), 1u) << "committed before the timeout";

        clock->advance(1ns);
        ASSERT_TRUE(clock->settles(1));
        const auto updates = recorder.updates();
        if (!commitOnTimeout) {
            // With timeout commits off, passing the deadline adds nothing to the partial's update.
            EXPECT_EQ(updates.size(), 1u);
            continue;
        }
        ASSERT_EQ(updates.size(), 2u);
        expectUpdate(updates[1], "first second part", "", CommitReason::debounceTimeout());
    }
}

TEST(PunctuationCommitLayer, OnlyTheLatestTimerMayCommit) {
    const auto clock = std::make_shared<SteppedDebounceClock>();
    auto layer = PunctuationCommitLayer::make(kTimeout, kMarks, true, clock);
    Recorder recorder;
    recorder.attach(*layer);

    // "one" is fed at 0 s and would be due at 0.5 s; "one two" follows at 0.25 s and is due at
    // 0.75 s. Nothing may be committed at 0.5 s, and the whole newer text is committed at 0.75 s.
    layer->processPartialText("one");
    clock->advance(kTimeoutStep / 2);
    layer->processPartialText("one two");
    clock->advance(kTimeoutStep / 2); // the first timer's deadline
    ASSERT_TRUE(clock->settles(1));
    EXPECT_EQ(recorder.count(CommitReason::Kind::debounceTimeout), 0u);

    clock->advance(kTimeoutStep / 2);
    // The commit comes from the timer thread, so the test first waits for it, then checks for
    // exactly three updates: two partials and one timeout.
    ASSERT_TRUE(recorder.reaches(3));
    ASSERT_TRUE(clock->settles(1));
    const auto updates = recorder.updates();
    ASSERT_EQ(updates.size(), 3u);
    expectUpdate(updates[2], "one two", "", CommitReason::debounceTimeout());
}

TEST(PunctuationCommitLayer, TimerAfterEmptyPartialOrResetCommitsNothing) {
    const auto clock = std::make_shared<SteppedDebounceClock>();
    auto layer = PunctuationCommitLayer::make(kTimeout, kMarks, true, clock);
    Recorder recorder;
    recorder.attach(*layer);

    // The mark commits "said. " and leaves "maybe" as ghost. The empty partial then clears the
    // ghost but keeps the committed text, so the elapsed timeout must not add a third update.
    layer->processPartialText("said. maybe");
    expectUpdate(layer->processPartialText(""), "said. ", "", std::nullopt);
    clock->advance(kTimeoutStep);
    ASSERT_TRUE(clock->settles(1));
    EXPECT_EQ(recorder.updates().size(), 2u);

    layer->processPartialText("pending");
    // A reset delivers an update of its own, the fourth, with both texts empty and no reason. The
    // timer started for "pending" must not add a fifth.
    layer->reset();
    clock->advance(kTimeoutStep);
    ASSERT_TRUE(clock->settles(1));
    const auto updates = recorder.updates();
    ASSERT_EQ(updates.size(), 4u);
    expectUpdate(updates[3], "", "", std::nullopt);
}

TEST(PunctuationCommitLayer, TimeoutIsClampedToWhatCanBeWaitedFor) {
    // The longest time that fits a signed 64-bit count of nanoseconds, in seconds: about 9.22e9,
    // or some 292 years.
    const double largest = static_cast<double>(std::numeric_limits<std::int64_t>::max()) / 1e9;
    struct Case {
        double timeout, clamped;
    };
    // Negative values and NaN become zero, values beyond the largest wait become that wait, and
    // 0.25 passes unchanged. The tolerance of EXPECT_DOUBLE_EQ is a few units in the last place,
    // so a result left at -1e-12 would still fail against zero.
    for (auto [timeout, clamped] : {Case{0.25, 0.25},
                                    {-1.0, 0.0},
                                    {-1e-12, 0.0},
                                    {std::nan(""), 0.0},
                                    {std::numeric_limits<double>::infinity(), largest},
                                    {1e300, largest}}) {
        SCOPED_TRACE(timeout);
        auto layer = PunctuationCommitLayer::make(timeout, kMarks, true, std::make_shared<SteppedDebounceClock>());
        EXPECT_DOUBLE_EQ(layer->debounceTimeout(), clamped);
    }

    // A negative timeout commits at once; an endless one waits without overflowing its deadline.
    const auto clock = std::make_shared<SteppedDebounceClock>();
    auto immediate = PunctuationCommitLayer::make(-3.0, kMarks, true, clock);
    Recorder recorder;
    recorder.attach(*immediate);
    immediate->processPartialText("now");
    // The clock has not been advanced: with the timeout clamped to zero, the deadline is reached
    // as soon as the timer starts.
    ASSERT_TRUE(recorder.reaches(2));
    expectUpdate(recorder.updates()[1], "now", "", CommitReason::debounceTimeout());
    // This layer goes first, because the endless one shares both its clock and the recorder.
    immediate.reset();

    auto endless = PunctuationCommitLayer::make(std::numeric_limits<double>::infinity(), kMarks, true, clock);
    recorder.attach(*endless);
    // Puts the clock about 6.3e9 s on. Adding the clamped timeout of about 9.2e9 s would exceed a
    // 64-bit nanosecond count, so a plain sum would overflow, and a wrapped deadline would lie in
    // the past and commit at once.
    clock->advance(std::chrono::hours(24 * 365 * 200));
    endless->processPartialText("later");
    ASSERT_TRUE(clock->settles(1));
    // The single timeout commit is the one from the immediate layer; the endless layer must add
    // none.
    EXPECT_EQ(recorder.count(CommitReason::Kind::debounceTimeout), 1u);

    // On the machine's clock an endless timer is cancelled promptly when the layer goes.
    auto real = PunctuationCommitLayer::make(1e300, kMarks, true);
    real->processPartialText("forever");
    real.reset();
}

TEST(PunctuationCommitLayer, GenerationInvalidatesAcrossItsWrap) {
    const auto clock = std::make_shared<SteppedDebounceClock>();
    // "a" advances the generation twice, so its timer holds the largest value and "b" wraps it to 0.
    auto layer =
        PunctuationCommitLayer::make(kTimeout, kMarks, true, clock, std::numeric_limits<std::uint64_t>::max() - 2);
    Recorder recorder;
    // The callback runs again for "b" and for the timeout commit. The flag is set before the inner
    // call, since that call re-enters the callback on the same thread.
    bool nested = false;
    layer->setUpdateCallback([&](const CommitLayerUpdate &update) {
        recorder.record(update);
        if (nested || update.ghostText != "a")
            return;
        nested = true;
        // While this callback holds the layer, the first timer's sleep ends and its commit waits for the
        // layer; the partial text below must still make it stale.
        EXPECT_EQ(layer->debounceGeneration(), std::numeric_limits<std::uint64_t>::max());
        // A failed ASSERT in here leaves only the callback, not the whole test, so the checks
        // after the outer call still run.
        ASSERT_TRUE(clock->settles(1));
        clock->advance(kTimeoutStep);
        ASSERT_TRUE(clock->empties());
        layer->processPartialText("b");
    });
    layer->processPartialText("a");
    ASSERT_TRUE(clock->settles(1));
    // From the largest value, "b" steps to 0 and then to 1. The stale timer still holds the
    // largest value, so a check that took a larger number for a newer one would let it commit;
    // only equality tells them apart here.
    EXPECT_EQ(layer->debounceGeneration(), 1u);
    EXPECT_EQ(recorder.count(CommitReason::Kind::debounceTimeout), 0u);

    clock->advance(kTimeoutStep);
    ASSERT_TRUE(recorder.reaches(3));
    ASSERT_TRUE(clock->settles(1));
    const auto updates = recorder.updates();
    ASSERT_EQ(updates.size(), 3u);
    expectUpdate(updates[2], "b", "", CommitReason::debounceTimeout());
}

TEST(PunctuationCommitLayer, CallbackThatCommitsAgainSeesBothUpdatesInOrder) {
    auto layer = PunctuationCommitLayer::make(kTimeout, kMarks, true, std::make_shared<SteppedDebounceClock>());
    Recorder recorder;
    layer->setUpdateCallback([&](const CommitLayerUpdate &update) {
        // Recording comes before the size check, so the size is 1 during the first update only.
        // The nested commit makes it 2, which ends the recursion.
        recorder.record(update);
        if (recorder.updates().size() == 1)
            layer->manualCommit();
    });
    // The returned update describes the partial text itself, with "hi there" still as ghost,
    // although the callback has already committed that text by the time the call returns.
    const auto returned = layer->processPartialText("hi there");
    expectUpdate(returned, "", "hi there", std::nullopt);
    const auto updates = recorder.updates();
    ASSERT_EQ(updates.size(), 2u);
    expectUpdate(updates[0], "", "hi there", std::nullopt);
    expectUpdate(updates[1], "hi there", "", CommitReason::manualCommit());
    EXPECT_LE(updates[0].timestamp, updates[1].timestamp);

    // A callback may also replace itself while it runs.
    int calls = 0;
    layer->setUpdateCallback([&](const CommitLayerUpdate &) {
        // Counted before the callback is replaced, so nothing captured is used after the
        // replacement. The second end of utterance then finds no callback, and the count stays at
        // 1.
        ++calls;
        layer->setUpdateCallback(nullptr);
    });
    layer->processEOU();
    layer->processEOU();
    EXPECT_EQ(calls, 1);
}

TEST(PunctuationCommitLayer, ReleasingTheLayerStopsItsPendingTimer) {
    const auto clock = std::make_shared<SteppedDebounceClock>();
    auto recorder = std::make_shared<Recorder>();
    auto layer = PunctuationCommitLayer::make(kTimeout, kMarks, true, clock);
    recorder->attach(*layer);
    layer->processPartialText("unsaid");
    ASSERT_TRUE(clock->settles(1));

    // The waiter count is read straight after this with no waiting, so the pending timer must be
    // gone by the time the release returns.
    layer.reset();
    EXPECT_EQ(clock->waiterCount(), 0u) << "the timer thread outlived its layer";
    clock->advance(kTimeoutStep);
    EXPECT_EQ(recorder->updates().size(), 1u);
}

TEST(PunctuationCommitLayer, LastReferenceMayGoOnTheTimerThread) {
    const auto clock = std::make_shared<SteppedDebounceClock>();
    std::promise<void> released;
    // Ends the promise when the layer lets its callback go.
    struct OnRelease {
        // The callback holds this object through a shared pointer, so copies of the callback share
        // one instance and the promise is fulfilled once; a second set_value would throw.
        std::promise<void> *promise;
        ~OnRelease() { promise->set_value(); }
    };
    std::mutex holderMutex;
    auto layer = PunctuationCommitLayer::make(kTimeout, kMarks, true, clock);
    std::shared_ptr<PunctuationCommitLayer> holder = layer;
    std::vector<std::string> committed;
    layer->setUpdateCallback([&, guard = std::make_shared<OnRelease>(&released)](const CommitLayerUpdate &update) {
        // Skips the update for the partial text, which has no reason, so the reference is dropped
        // during the timeout commit and not on the test's thread.
        if (!update.lastCommitReason)
            return;
        committed.push_back(update.committedText);
        std::lock_guard lock(holderMutex);
        holder.reset(); // the timer's own reference is now the last one
    });
    layer->processPartialText("goodbye");
    // From here holder keeps the layer alive until the timeout callback clears it.
    layer.reset();
    clock->advance(kTimeoutStep);
    // The committed vector is filled on the timer thread without a lock of its own. Waiting for
    // the promise, which is fulfilled after that write, orders the write before the read below.
    ASSERT_EQ(released.get_future().wait_for(SteppedDebounceClock::kGuard), std::future_status::ready);
    EXPECT_EQ(committed, std::vector<std::string>{"goodbye"});
    EXPECT_TRUE(clock->empties());
}

TEST(PunctuationCommitLayer, ShortRealTimeoutCommitsGhostTextOnce) {
    auto layer = PunctuationCommitLayer::make(0.02, kMarks, true);
    Recorder recorder;
    recorder.attach(*layer);
    layer->processPartialText("hello");
    ASSERT_TRUE(recorder.reaches(2));
    expectUpdate(recorder.updates()[1], "hello", "", CommitReason::debounceTimeout());
    // With no ghost text left, a manual commit still delivers an update. That makes three in all,
    // after the partial and the timeout, while the timeout count stays at one.
    layer->manualCommit();
    EXPECT_EQ(recorder.count(CommitReason::Kind::debounceTimeout), 1u);
    EXPECT_EQ(recorder.updates().size(), 3u);
}

// Run under ThreadSanitizer and AddressSanitizer: partial texts from two threads while timers fire, and the
// layer released while they still feed it.
TEST(PunctuationCommitLayer, ConcurrentFeedingWhileTimersFireAndTheLayerGoes) {
    for (int round = 0; round < 6; ++round) {
        auto layer = PunctuationCommitLayer::make(0.0002, kMarks, true);
        std::atomic<int> updates{0};
        std::atomic<bool> consistent{true};
        // Runs on both feeding threads and on timer threads, hence the atomics. Each update must
        // be whole in itself: a total that differs from its two parts would mean that states of
        // different calls were mixed.
        layer->setUpdateCallback([&](const CommitLayerUpdate &update) {
            ++updates;
            if (update.totalText != update.committedText + update.ghostText)
                consistent = false;
        });
        // Feeders take a strong reference for one turn at a time, so once the layer is released
        // their next lock fails and they stop.
        std::weak_ptr<PunctuationCommitLayer> weak = layer;
        std::atomic<int> fed{0};
        auto feed = [&](int seed) {
            for (int i = 0; i < 300; ++i) {
                const auto alive = weak.lock();
                if (!alive)
                    return;
                ++fed;
                // Seeds 0 and 3 keep the threads on different actions: at i = 0 the first feeds a
                // text with a mark while the second ends the utterance. Remainder 5 is mostly a
                // manual commit and sometimes a reset; for seed 0, i = 5 resets and i = 12
                // commits.
                switch ((i + seed) % 7) {
                case 0:
                    alive->processPartialText("word " + std::to_string(i) + ". more");
                    break;
                case 3:
                    alive->processEOU();
                    break;
                case 5:
                    if (i % 5 == 0)
                        alive->reset();
                    else
                        alive->manualCommit();
                    break;
                default:
                    alive->processPartialText("word " + std::to_string(i));
                    std::this_thread::yield(); // lets a timer fire now and then
                }
            }
        };
        std::thread first(feed, 0), second(feed, 3);
        // The two threads can take 600 turns between them, so letting go after 120 normally lands
        // in the middle of their feeding. The test still holds the layer here, so the count is
        // sure to get there.
        while (fed < 120)
            std::this_thread::yield();
        layer.reset();
        first.join();
        second.join();
        // The timer's thread may hold the last reference for a moment, inside the callback.
        while (!weak.expired())
            std::this_thread::yield();
        // The callback refers to this round's atomics, so the round may not end before the last
        // reference to the layer has gone.
        EXPECT_TRUE(consistent);
        EXPECT_GT(updates.load(), 0);
    }
}
