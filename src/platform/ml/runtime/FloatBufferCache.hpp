#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace sonvale::platform::ml {

// Storage of large float tensors, recycled within and between predictions: when the last tensor on a
// buffer is gone the buffer comes back here, and the next tensor that fits it takes it instead of
// allocating and zeroing fresh memory (on these machines fresh pages cost far more than the writes that
// fill them). A buffer serves any size from two thirds of its capacity up, so the few sizes a network
// repeats share their memory. Small buffers wait on a shelf of their own, at most `kSmallBuffers` of them
// (a few MiB at worst, the one kept longest going first), so that a steady stream of small predictions
// allocates nothing; they count neither in `cachedFloats` nor against the limits. Any large buffer beyond
// a few of one capacity is freed (a size made fresh each time and never taken again would otherwise fill
// the cache).
// Two limits. The lasting one holds between predictions; it is kept small, since what the cache holds
// adds to the process's peak memory whenever another model's values are live at the same time (the
// diarizer runs two at once). While a prediction runs the cache may hold up to the prediction limit, so
// that a network whose values are each larger than the lasting limit still reuses them layer after layer;
// but a buffer beyond the lasting limit that twice its size of other buffers have been taken past is freed,
// since the prediction has moved on to other sizes, and when no prediction runs any more the cache is trimmed,
// largest buffers first, to the lasting limit.
class FloatBufferCache {
public:
    static constexpr std::size_t kSmallest = 1 << 16;        // floats
    static constexpr std::size_t kDefaultLimit = 1 << 24;    // floats: 64 MiB
    static constexpr std::size_t kPredictionLimit = 1 << 28; // floats: 1 GiB
    static constexpr std::size_t kBuffersPerSize = 32;
    static constexpr std::size_t kSmallBuffers = 32;

    explicit FloatBufferCache(std::size_t limit = kDefaultLimit, std::size_t predictionLimit = kPredictionLimit);
    static FloatBufferCache &shared();

    // A buffer of exactly `count` floats. A recycled large one holds whatever its last tensor held, so
    // callers write every element; a new one, and any small one, is zeroed.
    std::vector<float> take(std::size_t count);
    void give(std::vector<float> buffer);

    // Brackets one prediction (`RecyclingScope` does it for the interpreter).
    void predictionStarted();
    void predictionEnded();

    // Frees every cached buffer.
    void clear();
    // Floats of capacity held in large buffers, and the small buffers held.
    std::size_t cachedFloats() const;
    std::size_t cachedSmallBuffers() const;

    // While one is alive on a thread, a prediction is running there: float tensors made on that thread
    // hand their buffers back when they go; tensors made elsewhere (a model's constants, say) free theirs.
    class RecyclingScope {
    public:
        RecyclingScope();
        ~RecyclingScope();
        RecyclingScope(const RecyclingScope &) = delete;
        RecyclingScope &operator=(const RecyclingScope &) = delete;

    private:
        bool previous_;
    };
    static bool recyclingOnThisThread() noexcept;

private:
    struct Cached {
        std::vector<float> buffer;
        std::uint64_t takenBefore; // floats taken from the cache before this one came back
    };
    using Released = std::vector<std::vector<float>>;

    std::size_t limit_;
    std::size_t predictionLimit_;
    mutable std::mutex mutex_;
    std::multimap<std::size_t, Cached> buffers_; // by capacity
    // Map nodes of buffers taken, reused by the next buffers given, so that recycling allocates nothing.
    std::vector<std::multimap<std::size_t, Cached>::node_type> spareNodes_;
    std::vector<std::vector<float>> small_; // oldest first
    std::size_t cached_ = 0;
    std::uint64_t taken_ = 0;
    int runningPredictions_ = 0;

    std::size_t currentLimit() const noexcept { return runningPredictions_ > 0 ? predictionLimit_ : limit_; }
    Released trimmedToLimit();
    Released agedOut();
    std::vector<float> takeSmall(std::size_t count);
    void giveSmall(std::vector<float> buffer);
};

// Storage for a kernel's output that the kernel writes in full: a recycled buffer when one fits.
std::vector<float> outputFloats(std::int64_t count);

} // namespace sonvale::platform::ml
