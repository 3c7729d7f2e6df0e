/*
 * Reads e-mail and web addresses and writes them as an `electronic` record with spoken fields.
 * Acceptors describe the written shape of each part, and composing them with the one transducer of
 * `address_words` turns that part into words. Shape and speech are therefore separate: a character
 * must be allowed by the shape and also have a spoken form, or the address gets no reading.
 */
#include "WebAddresses.hpp"

#include "en/ClassifyParts.hpp"

#include "toolkit/Builders.hpp"
#include "toolkit/CharClasses.hpp"
#include "toolkit/StringMap.hpp"
#include "toolkit/Tags.hpp"

#include <string>
#include <vector>

namespace dictel::grammars::shared {

namespace {

using en::classify::any_case;
using en::classify::any_of;
using en::classify::chars;
using en::classify::read_rows;
using en::classify::seq;

// The spoken items of an address: runs of letters in lower case ("www" by its letters), each digit
// and each sign of the table by name, a blank between items.
Fst address_words(const AddressSpeech &speech) {
    std::vector<Fst> signs;
    for (const auto &row : read_rows(speech.signs))
        signs.push_back(cross(accept(row.at(0)), accept(row.at(1))));
    const Fst www = cross(any_case("www"), accept(speech.www));
    // The small negative cost makes "www" by its letters cheaper than the same three letters as a
    // plain run.
    const Fst run = any_of({plus(lower_letter()), weighted(www, -0.001f)});
    const Fst other = any_of({speech.digit, any_of(signs)});
    const Fst blank = insert(" ");
    // A run can follow only a digit or sign, never another run, so "abc" cannot be split into "a
    // bc". For "a-b1" the items are "a", the sign, "b" and the digit, with one blank between
    // neighbours.
    const Fst others_and_runs = star(seq({blank, other, optional(seq({blank, run}))}));
    return optimize(any_of({seq({run, others_and_runs}), seq({other, optional(seq({blank, run})), others_and_runs})}));
}

} // namespace

Fst lower_letter() {
    std::vector<StringMapRow> rows;
    for (char c = 'a'; c <= 'z'; ++c) {
        rows.push_back({std::string(1, c), std::string(1, c), 0.0f});
        rows.push_back({std::string(1, static_cast<char>(c - 'a' + 'A')), std::string(1, c), 0.0f});
    }
    return string_map(rows);
}

Fst electronic(const AddressSpeech &speech) {
    const Fst spoken = address_words(speech);
    const Fst label = plus(chars("[a-zA-Z0-9]"));
    // A dash needs a label on both sides, so "a-b" fits but "-a", "a-" and "a--b" do not.
    const Fst dashed_label = seq({label, star(seq({accept("-"), label}))});
    std::vector<Fst> top_levels;
    for (const auto &row : read_rows(speech.top_levels))
        top_levels.push_back(any_case(row.at(0)));
    // Any letters may end this host, because "@" or a protocol already marks the text as an
    // address.
    const Fst host = seq({dashed_label, star(seq({accept("."), dashed_label})), accept("."), plus(chars("[a-zA-Z]"))});
    // Without such a mark the ending must be a listed one; otherwise two words joined by a full
    // stop would pass as an address.
    const Fst known_host = seq({dashed_label, star(seq({accept("."), dashed_label})), accept("."), any_of(top_levels)});
    const Fst path_char = chars("[a-zA-Z0-9./_~=+\\-]");
    // A path ends in a letter, a digit or "/", so a full stop after it closes the sentence.
    const Fst path = optional(seq({accept("/"), optional(seq({star(path_char), chars("[a-zA-Z0-9/]")}))}));
    const Fst user = seq({chars("[a-zA-Z0-9]"), star(chars("[a-zA-Z0-9._+\\-]"))});

    const Fst email =
        seq({write_field("username", compose(user, spoken)), erase("@"), write_field("domain", compose(host, spoken))});
    std::vector<Fst> protocols;
    for (const auto &row : read_rows(speech.protocols))
        protocols.push_back(cross(any_case(row.at(0)), accept(row.at(1))));
    // The words for "://" go into the `protocol` field, so the domain starts with its first spoken
    // item.
    const Fst with_protocol =
        seq({write_field("protocol", seq({any_of(protocols), cross("://", speech.after_protocol)})),
             write_field("domain", compose(seq({host, path}), spoken))});
    const Fst bare = write_field("domain", compose(seq({known_host, path}), spoken));
    return write_record("electronic", seq({any_of({email, with_protocol, bare}), write_order_marker()}));
}

} // namespace dictel::grammars::shared
