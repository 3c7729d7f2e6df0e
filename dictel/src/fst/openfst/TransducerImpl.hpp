#pragma once

// Only for the C++17 sources of src/fst/openfst: the transducer library's headers.
#include "fst/Transducer.hpp"
#include "fst/openfst/ReadAhead.hpp"

#include <fst/const-fst.h>

#include <memory>
#include <mutex>

namespace dictel::fst {

// States and arcs in two flat arrays: a loaded grammar is never changed, and most of its states hold
// a single arc, for which a vector transducer's per-state allocations would cost several times the arc.
struct Transducer::Impl {
    explicit Impl(const ::fst::StdConstFst &loaded) : fst(loaded) {}

    ::fst::StdConstFst fst;

    // Made on first use: loading stays as cheap as reading the bytes, and a grammar that is only
    // loaded never pays for it.
    const ReadAhead &read_ahead() const {
        std::call_once(read_ahead_made_, [this] { read_ahead_ = std::make_unique<const ReadAhead>(fst); });
        return *read_ahead_;
    }

private:
    mutable std::once_flag read_ahead_made_;
    mutable std::unique_ptr<const ReadAhead> read_ahead_;
};

// The transducer library ends the process on any error unless told otherwise; we turn its errors
// into "no result". Called before anything of the library runs.
void make_library_errors_recoverable();

} // namespace dictel::fst
