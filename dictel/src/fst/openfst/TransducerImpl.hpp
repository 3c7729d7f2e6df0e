#pragma once

// Only for the C++17 sources of src/fst/openfst: the transducer library's headers.
#include "fst/Transducer.hpp"

#include <fst/const-fst.h>

namespace dictel::fst {

// States and arcs in two flat arrays: a loaded grammar is never changed, and most of its states hold
// a single arc, for which a vector transducer's per-state allocations would cost several times the arc.
struct Transducer::Impl {
    ::fst::StdConstFst fst;
};

// The transducer library ends the process on any error unless told otherwise; we turn its errors
// into "no result". Called before anything of the library runs.
void make_library_errors_recoverable();

} // namespace dictel::fst
