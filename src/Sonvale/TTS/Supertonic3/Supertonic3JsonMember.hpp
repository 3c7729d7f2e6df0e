#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace sonvale {

// The member `key` of the JSON object `object`, which `where` names in messages. Throws
// std::runtime_error when `object` is not an object ("<where> is not an object") or lacks the member
// ("missing key \"<key>\" in <where>").
const nlohmann::json &supertonic3JsonMember(const nlohmann::json &object, const char *key, const std::string &where);

} // namespace sonvale
