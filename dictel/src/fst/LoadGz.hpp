#pragma once

#include <memory>
#include <span>

namespace dictel::fst {

class Transducer;

// Decodes one gzip member (CRC and length checked) holding a grammar in the transducer binary
// format. The bytes are part of the program, so a failure is a build defect and ends the process
// with "bundled grammar is valid gzip…" or "bundled grammar is valid OpenFST binary…".
std::unique_ptr<Transducer> load_gz(std::span<const unsigned char> member);

} // namespace dictel::fst
