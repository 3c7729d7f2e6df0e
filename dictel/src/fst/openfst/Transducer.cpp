#include "fst/openfst/TransducerImpl.hpp"

#include <fst/properties.h>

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

// The properties one pass over the arcs settles (sorting, epsilons, determinism, weights); those that
// need a search of the whole graph (cycles, reachability) are left unknown, as they would cost several
// times the rest of the load and no operation on a grammar asks for them.
constexpr std::uint64_t kArcLocalProperties =
    ::fst::kFstProperties & ~(::fst::kCyclic | ::fst::kAcyclic | ::fst::kInitialCyclic | ::fst::kInitialAcyclic |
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

} // namespace

void make_library_errors_recoverable() {
    static std::once_flag once;
    std::call_once(once, [] { FLAGS_fst_error_fatal = false; });
}

std::unique_ptr<Transducer> Transducer::read(std::string_view bytes) {
    make_library_errors_recoverable();
    MemoryBuffer buffer(bytes);
    std::istream stream(&buffer);
    ::fst::FstReadOptions options("bundled grammar");
    std::unique_ptr<::fst::StdVectorFst> fst;
    try {
        fst.reset(::fst::StdVectorFst::Read(stream, options));
    } catch (const std::exception &) {
        return nullptr; // counts the library reserves before reading, such as 2^40 states
    }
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
