#pragma once

// The web and e-mail address class of the classifiers that read addresses alike and differ only in
// the words they speak them with.
#include "toolkit/Fst.hpp"

#include <filesystem>
#include <string>

namespace dictel::grammars::shared {

// What a language speaks an address with.
struct AddressSpeech {
    std::filesystem::path signs;      // "sign<TAB>spoken" of the signs read inside an address
    std::filesystem::path top_levels; // known top-level labels, one a row
    std::filesystem::path protocols;  // "written<TAB>spoken" protocols
    Fst digit;                        // each digit by its name
    std::string www;                  // "www" spoken letter by letter
    std::string after_protocol;       // "://" after the protocol, a blank first
};

// An ASCII letter in either case, written in lower case.
Fst lower_letter();

// "info@example.org", "https://www.example.org/a-b", "www.example.org": a user and a host, a protocol
// and the rest, or a host ending in a known top-level label; a path may follow a host after "/".
// Runs of letters are spoken in lower case, digits and signs by name, a blank between items.
Fst electronic(const AddressSpeech &speech);

} // namespace dictel::grammars::shared
