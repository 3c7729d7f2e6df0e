#pragma once

// Verbalizer paths for classifiers whose records already hold spoken words: the verbalizer only
// joins the fields, says the sign, and passes `morphosyntactic_features` over in silence.
#include "Fst.hpp"

#include <string_view>
#include <vector>

namespace dictel::grammars {

// A `name` token spoken as written.
Fst spoken_name_token();

// The record with `fields`, in every order, as it is, with `negative`, with features, and with both.
void add_spoken_records(std::vector<Fst> &records, std::string_view class_name, const std::vector<Fst> &fields,
                        const Fst &negative);

} // namespace dictel::grammars
