#pragma once

#include "TransducerBinary.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dictel::fst {
class Transducer;
}

namespace dictel::test {

using grammar_writer::TransducerBinary;
using Arc = TransducerBinary::Arc;

// A grammar that rewrites each listed text into its replacement (and accepts nothing else): one
// path per pair that reads the text's bytes, then writes the replacement's bytes on epsilon input.
TransducerBinary string_map(const std::vector<std::pair<std::string, std::string>> &pairs);

// The grammar as one gzip member, as the program bundles it.
std::string gzipped(const TransducerBinary &grammar);

// The grammar through gzip and the loader, as the program decodes its bundled ones.
std::unique_ptr<fst::Transducer> loaded(const TransducerBinary &grammar);

} // namespace dictel::test
