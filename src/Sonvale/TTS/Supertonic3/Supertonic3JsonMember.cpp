/*
 * Looks up a member and returns a reference into the object passed in, so the result must not
 * outlive that object.
 */
#include "Sonvale/TTS/Supertonic3/Supertonic3JsonMember.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace sonvale {

const nlohmann::json &supertonic3JsonMember(const nlohmann::json &object, const char *key, const std::string &where) {
    // Tested first because find() on a non-object just returns end(), which would be reported as a
    // missing key.
    if (!object.is_object())
        throw std::runtime_error(where + " is not an object");
    const auto found = object.find(key);
    if (found == object.end())
        throw std::runtime_error("missing key \"" + std::string(key) + "\" in " + where);
    return *found;
}

} // namespace sonvale
