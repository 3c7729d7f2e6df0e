#pragma once

#include "Fst.hpp"

#include <initializer_list>
#include <string_view>
#include <vector>

// Building blocks for grammars. Every function returns a new transducer and leaves its arguments
// untouched. Texts are UTF-8 and become one label per byte.
namespace dictel::grammars {

// Accepts exactly `text` (with `weight` on the path).
Fst accept(std::string_view text, float weight = 0.0f);
// Reads `input` and writes `output`, byte by byte, the shorter side padded with epsilons.
Fst cross(std::string_view input, std::string_view output, float weight = 0.0f);
// Maps every path of `input` to every path of `output` (the cross product of two acceptors).
Fst cross(const Fst &input, const Fst &output);
// Writes `text` without reading anything.
Fst insert(std::string_view text);
// Reads what `fst` accepts (its input side) and writes nothing.
Fst erase(const Fst &fst);
Fst erase(std::string_view text);

Fst union_of(std::initializer_list<const Fst *> alternatives);
Fst union_of(const std::vector<Fst> &alternatives);
Fst concat(std::initializer_list<const Fst *> parts);
Fst concat(const std::vector<Fst> &parts);
Fst star(const Fst &fst);
Fst plus(const Fst &fst);
Fst optional(const Fst &fst);
// Adds `weight` to every path (at the start).
Fst weighted(const Fst &fst, float weight);

// The composition; the result is trimmed.
Fst compose(const Fst &first, const Fst &second);
Fst project_input(const Fst &fst);
// The inputs of `all` that are no input of `excluded`, as an acceptor.
Fst without(const Fst &all, const Fst &excluded);
// Texts of `alphabet` (an acceptor of single characters) holding `wanted` at least `count` times.
Fst at_least(const Fst &alphabet, const Fst &wanted, int count);
Fst project_output(const Fst &fst);
Fst invert(const Fst &fst);

// Removes epsilon arcs, then determinizes and minimizes where that keeps the function: as an encoded
// acceptor (labels and weights together) when the transducer is functional, otherwise only trims.
// Finishes with arcs sorted by input label.
Fst optimize(const Fst &fst);
void sort_by_input(Fst &fst);

// The same relation, with every output written before the first input byte moved after that byte.
// Composing a text then follows only the branches its first byte allows, instead of writing the
// openings of every branch first. Needs a start state that no path returns to and no path that
// reads nothing.
Fst read_first_then_write(const Fst &fst);

} // namespace dictel::grammars
