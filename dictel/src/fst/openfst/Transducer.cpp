#include "fst/openfst/TransducerImpl.hpp"

#include <fst/properties.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <istream>
#include <mutex>
#include <streambuf>

namespace dictel::fst {

namespace {

// Reads the bytes in place, without copying them into a string stream.
class MemoryBuffer : public std::streambuf {
public:
    explicit MemoryBuffer(std::string_view bytes) {
        char *begin = const_cast<char *>(bytes.data());
        setg(begin, begin, begin + bytes.size());
    }
};

// The properties one pass over the arcs settles without keeping sets of labels (sorting, epsilons,
// weights); determinism and what needs a search of the whole graph (cycles, reachability) are left
// unknown, as they would cost several times the rest of the load and no operation on a grammar asks
// for them.
constexpr std::uint64_t kArcLocalProperties =
    ::fst::kFstProperties & ~(::fst::kIDeterministic | ::fst::kNonIDeterministic | ::fst::kODeterministic |
                              ::fst::kNonODeterministic | ::fst::kCyclic | ::fst::kAcyclic | ::fst::kInitialCyclic | ::fst::kInitialAcyclic |
                              ::fst::kTopSorted | ::fst::kNotTopSorted | ::fst::kAccessible | ::fst::kNotAccessible |
                              ::fst::kCoAccessible | ::fst::kNotCoAccessible | ::fst::kString | ::fst::kNotString |
                              ::fst::kWeightedCycles | ::fst::kUnweightedCycles);

bool is_byte_label(::fst::StdArc::Label label) {
    return label >= 0 && label <= 255;
}

// The library trusts the arc targets it reads; a target past the last state would be read out of
// bounds by every later operation.
bool has_sound_structure(const ::fst::StdVectorFst &fst) {
    const auto states = fst.NumStates();
    if (fst.Start() != ::fst::kNoStateId && (fst.Start() < 0 || fst.Start() >= states))
        return false;
    for (::fst::StdArc::StateId state = 0; state < states; ++state) {
        for (::fst::ArcIterator<::fst::StdVectorFst> arcs(fst, state); !arcs.Done(); arcs.Next()) {
            const auto &arc = arcs.Value();
            if (arc.nextstate < 0 || arc.nextstate >= states || !is_byte_label(arc.ilabel) ||
                !is_byte_label(arc.olabel))
                return false;
        }
    }
    return true;
}

// Reads little-endian values from the bytes, remembering whether it ran past their end.
class ByteReader {
public:
    explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}

    template <class T> T next() {
        T value{};
        if (bytes_.size() < sizeof(T)) {
            truncated_ = true;
            bytes_ = {};
            return value;
        }
        std::memcpy(&value, bytes_.data(), sizeof(T));
        bytes_.remove_prefix(sizeof(T));
        return value;
    }
    std::string_view text() {
        const auto length = next<std::int32_t>();
        if (length < 0 || static_cast<std::size_t>(length) > bytes_.size()) {
            truncated_ = true;
            return {};
        }
        const auto text = bytes_.substr(0, static_cast<std::size_t>(length));
        bytes_.remove_prefix(text.size());
        return text;
    }
    std::size_t left() const { return bytes_.size(); }
    bool truncated() const { return truncated_; }

private:
    std::string_view bytes_;
    bool truncated_ = false;
};

constexpr std::int32_t kFstMagic = 0x7eb2fdd6;
constexpr std::size_t kStateBytes = 12; // final weight, arc count
constexpr std::size_t kArcBytes = 16;

struct PlainHeader {
    std::int64_t start = 0;
    std::int64_t states = 0;
};

// The header of a vector transducer with standard arcs and no symbol tables; false for anything else.
bool read_plain_header(ByteReader &reader, PlainHeader &header) {
    if (reader.next<std::int32_t>() != kFstMagic || reader.text() != "vector" || reader.text() != "standard")
        return false;
    const auto version = reader.next<std::int32_t>();
    const auto flags = reader.next<std::int32_t>();
    reader.next<std::uint64_t>(); // properties: recomputed from the arcs
    header.start = reader.next<std::int64_t>();
    header.states = reader.next<std::int64_t>();
    reader.next<std::int64_t>(); // arc count, not always written
    return !reader.truncated() && version >= 2 && flags == 0;
}

// Builds the transducer straight from the bytes, several times faster than the library's stream
// reader. Gives nothing when the counts or the start state cannot be, or the bytes are cut short.
std::unique_ptr<::fst::StdVectorFst> read_plain(std::string_view bytes) {
    ByteReader reader(bytes);
    PlainHeader header;
    if (!read_plain_header(reader, header) || header.states < 0 ||
        static_cast<std::uint64_t>(header.states) > reader.left() / kStateBytes ||
        header.start < ::fst::kNoStateId || header.start >= header.states)
        return nullptr;
    const auto [start, states] = header;
    auto fst = std::make_unique<::fst::StdVectorFst>();
    fst->ReserveStates(static_cast<::fst::StdArc::StateId>(states));
    for (std::int64_t state = 0; state < states; ++state) {
        const auto id = fst->AddState();
        fst->SetFinal(id, ::fst::TropicalWeight(reader.next<float>()));
        const auto arcs = reader.next<std::int64_t>();
        if (reader.truncated() || arcs < 0 || static_cast<std::uint64_t>(arcs) > reader.left() / kArcBytes)
            return nullptr;
        fst->ReserveArcs(id, static_cast<std::size_t>(arcs));
        for (std::int64_t arc = 0; arc < arcs; ++arc) {
            const auto input = reader.next<std::int32_t>();
            const auto output = reader.next<std::int32_t>();
            const auto weight = reader.next<float>();
            const auto next = reader.next<std::int32_t>();
            fst->AddArc(id, ::fst::StdArc(input, output, ::fst::TropicalWeight(weight), next));
        }
    }
    if (start != ::fst::kNoStateId)
        fst->SetStart(static_cast<::fst::StdArc::StateId>(start));
    return fst;
}

// Symbol tables or other flags: the library's own reader.
std::unique_ptr<::fst::StdVectorFst> read_with_library(std::string_view bytes) {
    MemoryBuffer buffer(bytes);
    std::istream stream(&buffer);
    ::fst::FstReadOptions options("bundled grammar");
    try {
        return std::unique_ptr<::fst::StdVectorFst>(::fst::StdVectorFst::Read(stream, options));
    } catch (const std::exception &) {
        return nullptr; // counts the library reserves before reading, such as 2^40 states
    }
}

bool has_plain_header(std::string_view bytes) {
    ByteReader reader(bytes);
    PlainHeader header;
    return read_plain_header(reader, header);
}

} // namespace

void make_library_errors_recoverable() {
    static std::once_flag once;
    std::call_once(once, [] { FLAGS_fst_error_fatal = false; });
}

std::unique_ptr<Transducer> Transducer::read(std::string_view bytes) {
    make_library_errors_recoverable();
    std::unique_ptr<::fst::StdVectorFst> fst = has_plain_header(bytes) ? read_plain(bytes) : read_with_library(bytes);
    if (!fst || !has_sound_structure(*fst))
        return nullptr;
    // Without a start state nothing is accepted; the library's property computation cannot walk
    // such a transducer, so it is kept as the empty one it is equivalent to.
    if (fst->Start() == ::fst::kNoStateId)
        fst = std::make_unique<::fst::StdVectorFst>();
    // The header's property word is not evidence: a wrong sort bit would mislead composition, an
    // unknown one makes every composition scan the arcs again. Forget all and compute them once.
    fst->SetProperties(0, ::fst::kTrinaryProperties);
    fst->Properties(kArcLocalProperties, true);
    auto impl = std::make_unique<Impl>();
    impl->fst = std::move(*fst);
    return std::make_unique<Transducer>(std::move(impl));
}

Transducer::Transducer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Transducer::~Transducer() = default;

std::int64_t Transducer::num_states() const {
    return impl_->fst.NumStates();
}

std::int64_t Transducer::num_arcs() const {
    std::int64_t arcs = 0;
    for (::fst::StdArc::StateId state = 0; state < impl_->fst.NumStates(); ++state)
        arcs += static_cast<std::int64_t>(impl_->fst.NumArcs(state));
    return arcs;
}

} // namespace dictel::fst
