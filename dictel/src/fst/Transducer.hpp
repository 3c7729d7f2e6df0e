#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace dictel::fst {

// A grammar transducer: a vector transducer with float tropical weights whose labels are UTF-8 bytes
// (0 is epsilon). Read-only once made, so any number of threads may apply it at once. This header
// keeps the transducer library out of C++20 code; the library's types live in Impl.
class Transducer {
public:
    struct Impl;

    // Reads the transducer binary format: a "vector" transducer with "standard" arcs, version 2 or
    // later. Gives nothing when the bytes are not that, are truncated, or hold a start state, an arc
    // target or a label (beyond 0..255) that cannot be. Sort and other properties are recomputed
    // from the arcs, never taken from the header.
    static std::unique_ptr<Transducer> read(std::string_view bytes);

    explicit Transducer(std::unique_ptr<Impl> impl);
    ~Transducer();
    Transducer(const Transducer &) = delete;
    Transducer &operator=(const Transducer &) = delete;

    std::int64_t num_states() const;
    std::int64_t num_arcs() const;

    const Impl &impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace dictel::fst
