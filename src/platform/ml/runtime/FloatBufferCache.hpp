#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace sonvale::platform::ml {

// Storage of large float tensors, recycled between predictions: when the last tensor on a buffer is gone
// the buffer comes back here, and the next tensor of the same size (the next prediction's, mostly) takes
// it instead of allocating and zeroing fresh memory. Small buffers are not worth it and are freed; so is
// whatever would grow the cache beyond its limit, and any buffer beyond a few of one size: a size that
// is made fresh each time and never taken again would otherwise fill the cache for good.
// The limit is kept small: whatever the cache holds adds to the process's peak memory whenever another
// model's values are live at the same time (the diarizer runs two at once), while a buffer too large
// to keep costs only its page faults again, a small share of the work that fills it.
class FloatBufferCache {
public:
    static constexpr std::size_t kSmallest = 1 << 16;     // floats
    static constexpr std::size_t kDefaultLimit = 1 << 24; // floats: 64 MiB
    static constexpr std::size_t kBuffersPerSize = 32;

    explicit FloatBufferCache(std::size_t limit = kDefaultLimit);
    static FloatBufferCache &shared();

    // A buffer of exactly `count` floats. A recycled one holds whatever its last tensor held, so callers
    // write every element; a new one is zeroed.
    std::vector<float> take(std::size_t count);
    void give(std::vector<float> buffer);

    // Frees every cached buffer.
    void clear();
    std::size_t cachedFloats() const;

    // While one is alive on a thread, float tensors made there hand their buffers back when they go;
    // tensors made elsewhere (a model's constants, say) free theirs.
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
    std::size_t limit_;
    mutable std::mutex mutex_;
    std::multimap<std::size_t, std::vector<float>> buffers_;
    std::size_t cached_ = 0;
};

// Storage for a kernel's output that the kernel writes in full: a recycled buffer when one fits.
std::vector<float> outputFloats(std::int64_t count);

} // namespace sonvale::platform::ml
