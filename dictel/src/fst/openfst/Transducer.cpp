#include "fst/openfst/TransducerImpl.hpp"

#include <fst/properties.h>
#include <fst/vector-fst.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <istream>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>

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
    ::fst::kFstProperties &
    ~(::fst::kIDeterministic | ::fst::kNonIDeterministic | ::fst::kODeterministic | ::fst::kNonODeterministic |
      ::fst::kCyclic | ::fst::kAcyclic | ::fst::kInitialCyclic | ::fst::kInitialAcyclic | ::fst::kTopSorted |
      ::fst::kNotTopSorted | ::fst::kAccessible | ::fst::kNotAccessible | ::fst::kCoAccessible |
      ::fst::kNotCoAccessible | ::fst::kString | ::fst::kNotString | ::fst::kWeightedCycles | ::fst::kUnweightedCycles);

bool is_byte_label(::fst::StdArc::Label label) {
    return label >= 0 && label <= 255;
}

// The library trusts the arc targets it reads; a target past the last state would be read out of
// bounds by every later operation.
bool has_sound_structure(const ::fst::StdConstFst &fst) {
    const auto states = fst.NumStates();
    if (fst.Start() != ::fst::kNoStateId && (fst.Start() < 0 || fst.Start() >= states))
        return false;
    for (::fst::StdArc::StateId state = 0; state < states; ++state) {
        for (::fst::ArcIterator<::fst::StdConstFst> arcs(fst, state); !arcs.Done(); arcs.Next()) {
            const auto &arc = arcs.Value();
            if (arc.nextstate < 0 || arc.nextstate >= states || !is_byte_label(arc.ilabel) ||
                !is_byte_label(arc.olabel))
                return false;
        }
    }
    return true;
}

// The compact form numbers arcs with 32 bits.
constexpr std::uint64_t kMostArcs = std::numeric_limits<std::uint32_t>::max();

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
    void skip(std::size_t count) {
        if (count > bytes_.size()) {
            truncated_ = true;
            count = bytes_.size();
        }
        bytes_.remove_prefix(count);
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

// A transducer with its properties as they stand taken as all there is to know: the compact copy
// made from it takes them over instead of searching the whole graph for the ones left unknown.
class SettledProperties : public ::fst::Fst<::fst::StdArc> {
public:
    using Arc = ::fst::StdArc;

    explicit SettledProperties(const ::fst::StdVectorFst &fst) : fst_(fst) {}

    StateId Start() const override { return fst_.Start(); }
    Weight Final(StateId state) const override { return fst_.Final(state); }
    std::size_t NumArcs(StateId state) const override { return fst_.NumArcs(state); }
    std::size_t NumInputEpsilons(StateId state) const override { return fst_.NumInputEpsilons(state); }
    std::size_t NumOutputEpsilons(StateId state) const override { return fst_.NumOutputEpsilons(state); }
    std::uint64_t Properties(std::uint64_t mask, bool) const override { return fst_.Properties(mask, false); }
    const std::string &Type() const override { return fst_.Type(); }
    SettledProperties *Copy(bool) const override { return new SettledProperties(fst_); }
    const ::fst::SymbolTable *InputSymbols() const override { return fst_.InputSymbols(); }
    const ::fst::SymbolTable *OutputSymbols() const override { return fst_.OutputSymbols(); }
    void InitStateIterator(::fst::StateIteratorData<Arc> *data) const override { fst_.InitStateIterator(data); }
    void InitArcIterator(StateId state, ::fst::ArcIteratorData<Arc> *data) const override {
        fst_.InitArcIterator(state, data);
    }

private:
    const ::fst::StdVectorFst &fst_;
};

// The number of arcs of the states that follow; nothing when a count cannot be or the bytes are cut short.
std::optional<std::uint64_t> count_arcs(ByteReader reader, std::int64_t states) {
    std::uint64_t total = 0;
    for (std::int64_t state = 0; state < states; ++state) {
        reader.next<float>();
        const auto arcs = reader.next<std::int64_t>();
        if (reader.truncated() || arcs < 0 || static_cast<std::uint64_t>(arcs) > reader.left() / kArcBytes)
            return std::nullopt;
        reader.skip(static_cast<std::size_t>(arcs) * kArcBytes);
        total += static_cast<std::uint64_t>(arcs);
    }
    return total;
}

// A stored arc is the library's arc as it lies in memory: labels, weight, target.
static_assert(sizeof(::fst::StdArc) == kArcBytes);

// The library's compact binary form of a plain transducer, produced piece by piece from its bytes as
// the library's reader takes it in (header, then the state records, then the arcs), so that nothing
// but the compact transducer itself is allocated. The bytes must have passed count_arcs.
class CompactForm : public std::streambuf {
public:
    using ConstState = ::fst::StdConstFst::ConstState;

    CompactForm(std::string_view states_bytes, std::int64_t start, std::int64_t states, std::uint64_t arcs)
        : states_bytes_(states_bytes), states_(states), records_(states_bytes), arcs_(states_bytes) {
        ::fst::FstHeader header;
        header.SetFstType("const");
        header.SetArcType(::fst::StdArc::Type());
        header.SetVersion(2);
        header.SetFlags(0);
        header.SetProperties(::fst::kExpanded); // the rest are computed from the arcs once read
        header.SetStart(start);
        header.SetNumStates(states);
        header.SetNumArcs(static_cast<std::int64_t>(arcs));
        std::ostringstream stream;
        header.Write(stream, "bundled grammar");
        header_ = std::move(stream).str();
    }

    std::unique_ptr<::fst::StdConstFst> read() {
        std::istream stream(this);
        return std::unique_ptr<::fst::StdConstFst>(
            ::fst::StdConstFst::Read(stream, ::fst::FstReadOptions("bundled grammar")));
    }

protected:
    int_type underflow() override {
        char *const begin = chunk_.data();
        char *end = begin;
        char *const limit = begin + chunk_.size();
        if (!header_.empty()) {
            end = std::copy(header_.begin(), header_.end(), end);
            header_.clear();
        }
        for (; state_records_ < states_ && limit - end >= static_cast<std::ptrdiff_t>(sizeof(ConstState));
             ++state_records_)
            end = put_state_record(end);
        if (state_records_ == states_)
            end = put_arcs(end, limit);
        setg(begin, begin, end);
        return begin == end ? traits_type::eof() : traits_type::to_int_type(*begin);
    }

private:
    char *put_state_record(char *to) {
        ConstState record;
        record.final_weight = ::fst::TropicalWeight(records_.next<float>());
        const auto arcs = static_cast<std::uint32_t>(records_.next<std::int64_t>());
        record.pos = static_cast<std::uint32_t>(arcs_before_);
        record.narcs = arcs;
        record.niepsilons = 0;
        record.noepsilons = 0;
        for (std::uint32_t arc = 0; arc < arcs; ++arc) {
            record.niepsilons += records_.next<std::int32_t>() == 0;
            record.noepsilons += records_.next<std::int32_t>() == 0;
            records_.skip(kArcBytes - 2 * sizeof(std::int32_t));
        }
        arcs_before_ += arcs;
        std::memcpy(to, &record, sizeof record);
        return to + sizeof record;
    }

    // As many whole arcs as fit, state after state.
    char *put_arcs(char *to, char *limit) {
        while (limit - to >= static_cast<std::ptrdiff_t>(kArcBytes)) {
            if (arcs_left_in_state_ == 0) {
                if (arc_states_ == states_)
                    break;
                ++arc_states_;
                arcs_.next<float>();
                arcs_left_in_state_ = static_cast<std::uint64_t>(arcs_.next<std::int64_t>());
                continue;
            }
            const auto fitting = static_cast<std::uint64_t>(limit - to) / kArcBytes;
            const auto count = static_cast<std::size_t>(std::min(fitting, arcs_left_in_state_));
            const std::size_t bytes = count * kArcBytes;
            std::memcpy(to, states_bytes_.data() + (states_bytes_.size() - arcs_.left()), bytes);
            arcs_.skip(bytes);
            arcs_left_in_state_ -= count;
            to += bytes;
        }
        return to;
    }

    std::string_view states_bytes_;
    std::int64_t states_;
    std::string header_;
    std::array<char, 64 * 1024> chunk_{};
    ByteReader records_;
    std::int64_t state_records_ = 0;
    std::uint64_t arcs_before_ = 0;
    ByteReader arcs_;
    std::int64_t arc_states_ = 0;
    std::uint64_t arcs_left_in_state_ = 0;
};

// Builds the transducer straight from the bytes, several times faster than the library's stream
// reader. Gives nothing when the counts or the start state cannot be, or the bytes are cut short.
std::unique_ptr<::fst::StdConstFst> read_plain(std::string_view bytes) {
    ByteReader reader(bytes);
    PlainHeader header;
    if (!read_plain_header(reader, header) || header.states < 0 ||
        static_cast<std::uint64_t>(header.states) > reader.left() / kStateBytes || header.start < ::fst::kNoStateId ||
        header.start >= header.states)
        return nullptr;
    const auto [start, states] = header;
    const auto total_arcs = count_arcs(reader, states);
    if (!total_arcs || *total_arcs > kMostArcs)
        return nullptr;
    return CompactForm(bytes.substr(bytes.size() - reader.left()), start, states, *total_arcs).read();
}

// Symbol tables or other flags: the library's own reader, then the compact copy.
std::unique_ptr<::fst::StdConstFst> read_with_library(std::string_view bytes) {
    MemoryBuffer buffer(bytes);
    std::istream stream(&buffer);
    ::fst::FstReadOptions options("bundled grammar");
    std::unique_ptr<::fst::StdVectorFst> fst;
    try {
        fst.reset(::fst::StdVectorFst::Read(stream, options));
    } catch (const std::exception &) {
        return nullptr; // counts the library reserves before reading, such as 2^40 states
    }
    if (!fst)
        return nullptr;
    std::uint64_t arcs = 0;
    for (::fst::StdArc::StateId state = 0; state < fst->NumStates(); ++state)
        arcs += fst->NumArcs(state);
    if (arcs > kMostArcs)
        return nullptr;
    // The header's property word is not evidence: forgotten before the copy takes it over.
    fst->SetProperties(0, ::fst::kTrinaryProperties);
    return std::make_unique<::fst::StdConstFst>(SettledProperties(*fst));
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
    std::unique_ptr<::fst::StdConstFst> fst = has_plain_header(bytes) ? read_plain(bytes) : read_with_library(bytes);
    if (!fst || !has_sound_structure(*fst))
        return nullptr;
    // Without a start state nothing is accepted; the library's property computation cannot walk
    // such a transducer, so it is kept as the empty one it is equivalent to.
    if (fst->Start() == ::fst::kNoStateId)
        fst = std::make_unique<::fst::StdConstFst>();
    // Known only from the arcs: a wrong sort bit would mislead composition, an unknown one makes
    // every composition scan the arcs again. Computed once here.
    fst->Properties(kArcLocalProperties, true);
    return std::make_unique<Transducer>(std::make_unique<Impl>(*fst));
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
