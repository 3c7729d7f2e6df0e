#include "GroupsOfFour.hpp"

#include "Builders.hpp"

#include <map>
#include <tuple>
#include <utility>
#include <vector>

namespace dictel::grammars {

namespace {

constexpr int kGroups = 4;

// One group as an automaton over its digits, the state holding what the words of the next digit
// depend on.
class GroupReader {
public:
    GroupReader(const GroupsOfFour &speech, bool has_unit) : speech_(speech), has_unit_(has_unit) {}

    // The first group of the number: one to four digits, the first not zero.
    Fst leading() {
        start();
        for (int places = 1; places <= 4; ++places)
            read_digits(fst_.Start(), places - 1, {false, false, false}, true);
        return finished();
    }

    // A later group: four digits, not all zeros; `after_zeros` when the group before it was zeros.
    Fst later(bool after_zeros) {
        start();
        read_digits(fst_.Start(), 3, {true, after_zeros, false}, false);
        return finished();
    }

private:
    struct Said {
        bool any;          // some digit of the number was said
        bool zeros;        // zeros since then
        bool in_group;     // a digit of this group was said
        auto key() const { return std::make_tuple(any, zeros, in_group); }
    };

    void start() {
        fst_ = Fst();
        states_.clear();
        fst_.SetStart(fst_.AddState());
    }

    Fst finished() {
        return optimize(fst_);
    }

    // The arcs from `from` for the digit at `place` and every place after it.
    void read_digits(StateId from, int place, Said said, bool first_digit) {
        for (int digit = first_digit ? 1 : 0; digit <= 9; ++digit) {
            Said next = said;
            std::string words;
            if (digit == 0) {
                next.zeros = said.any;
            } else {
                words = speech_.digit_words({digit, place, !said.any, said.zeros, has_unit_});
                next = {true, false, true};
            }
            const StateId to = state_after(place, next);
            write_path(from, to, static_cast<char>('0' + digit), words);
        }
    }

    // The state after the digit at `place`, final after the ones when the group said something.
    StateId state_after(int place, Said said) {
        const auto key = std::make_tuple(place, said.key());
        if (const auto found = states_.find(key); found != states_.end())
            return found->second;
        const StateId state = fst_.AddState();
        states_.emplace(key, state);
        if (place == 0) {
            if (said.in_group)
                fst_.SetFinal(state, Weight::One());
        } else {
            read_digits(state, place - 1, said, false);
        }
        return state;
    }

    // Reads `digit` and writes `words` on the way from `from` to `to`.
    void write_path(StateId from, StateId to, char digit, const std::string &words) {
        StateId state = from;
        for (std::size_t i = 0; i <= words.size(); ++i) {
            const Label in = i == 0 ? static_cast<unsigned char>(digit) : 0;
            const Label out = i < words.size() ? static_cast<unsigned char>(words[i]) : 0;
            if (i == words.size() && out == 0 && in == 0)
                break;
            const bool last = i + 1 >= words.size();
            const StateId next = last ? to : fst_.AddState();
            fst_.AddArc(state, Arc(in, out, Weight::One(), next));
            state = next;
            if (last)
                break;
        }
    }

    const GroupsOfFour &speech_;
    bool has_unit_;
    Fst fst_;
    std::map<std::tuple<int, std::tuple<bool, bool, bool>>, StateId> states_;
};

class Builder {
public:
    explicit Builder(const GroupsOfFour &speech) : speech_(speech) {}

    Fst number() {
        std::vector<Fst> lengths;
        for (int groups = 1; groups <= kGroups; ++groups) {
            const int level = groups - 1;
            lengths.push_back(concat(std::vector<Fst>{GroupReader(speech_, level > 0).leading(),
                                                      insert(speech_.units[level]), tail(level, false)}));
        }
        return optimize(union_of(lengths));
    }

private:
    // The `count` last groups, the group before them having been zeros or not.
    const Fst &tail(int count, bool after_zeros) {
        const auto key = std::make_pair(count, after_zeros);
        if (const auto found = tails_.find(key); found != tails_.end())
            return found->second;
        Fst built = accept("");
        if (count > 0) {
            const int level = count - 1;
            const Fst zeros = concat(std::vector<Fst>{erase("0000"), insert(speech_.units_of_zeros[level]),
                                                      tail(level, true)});
            const Fst group = concat(std::vector<Fst>{GroupReader(speech_, level > 0).later(after_zeros),
                                                      insert(speech_.units[level]), tail(level, false)});
            built = optimize(union_of(std::vector<Fst>{zeros, group}));
        }
        return tails_.emplace(key, std::move(built)).first->second;
    }

    const GroupsOfFour &speech_;
    std::map<std::pair<int, bool>, Fst> tails_;
};

} // namespace

Fst groups_of_four(const GroupsOfFour &speech) {
    return Builder(speech).number();
}

} // namespace dictel::grammars
