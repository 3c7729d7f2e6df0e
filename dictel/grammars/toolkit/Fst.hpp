#pragma once

// The grammar toolkit works on the transducer library's mutable vector transducers with float tropical
// weights. Labels are UTF-8 bytes: 0 is epsilon, 1..244 the bytes 0x01..0xF4. Labels above 244 are
// free for markers while a rule is compiled; no finished grammar may hold one.
#include <fst/fstlib.h>

namespace dictel::grammars {

using Fst = ::fst::StdVectorFst;
using Arc = ::fst::StdArc;
using Label = Arc::Label;
using StateId = Arc::StateId;
using Weight = Arc::Weight;

inline constexpr Label kFirstByteLabel = 1;
inline constexpr Label kLastByteLabel = 244;

// Context boundaries for rewrite rules: the beginning and the end of the text.
inline constexpr Label kBeginningOfText = 0x110001;
inline constexpr Label kEndOfText = 0x110002;

inline bool is_byte_label(Label label) {
    return label >= kFirstByteLabel && label <= kLastByteLabel;
}

} // namespace dictel::grammars
