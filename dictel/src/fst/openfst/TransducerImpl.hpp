#pragma once

// Only for the C++17 sources of src/fst/openfst: the transducer library's headers.
#include "fst/Transducer.hpp"

#include <fst/vector-fst.h>

namespace dictel::fst {

struct Transducer::Impl {
    ::fst::StdVectorFst fst;
};

// The transducer library ends the process on any error unless told otherwise; we turn its errors
// into "no result". Called before anything of the library runs.
void make_library_errors_recoverable();

} // namespace dictel::fst
