#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string_view>

namespace platform {

// JSON text that is not valid, nests too deeply, is too large, or is not in a regular file.
class JsonReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parsed JSON takes 10 to 30 times its text (a value, a string or a map node for every few bytes), so a
// file of 32 MiB stays below about a gigabyte whatever it holds; readers of smaller formats pick less.
struct JsonLimits {
    std::uintmax_t maxBytes = std::uintmax_t{32} << 20;
    // Arrays and objects inside one another. Every file this system reads nests a handful of levels;
    // deeper text is refused before parsing, since copying or printing it would recurse that deep.
    std::size_t maxDepth = 128;
};

// Whether the text holds nothing but JSON white space (an empty or blank file), which readers refuse with
// their own error naming the file rather than the parser's "unexpected end of input".
bool isBlankJsonText(std::string_view text);

// How deeply arrays and objects nest in the text (strings skipped), stopping early past `limit`.
std::size_t jsonNestingDepth(std::string_view text, std::size_t limit);

// Parses JSON text within the depth limit; messages name the text as `what` ("metadata.json is not
// valid JSON: …").
nlohmann::json parseJson(std::string_view text, std::size_t maxDepth = JsonLimits{}.maxDepth,
                         std::string_view what = "the text");

// For readers that handle the JSON library's own errors: parses like `nlohmann::json::parse`, and refuses
// text nested deeper than the limit with the library's `parse_error` too.
nlohmann::json parseJsonText(std::string_view text, std::size_t maxDepth = JsonLimits{}.maxDepth);

// Parses text that must hold one array, handing each element to `each` as soon as it is complete and
// keeping no more than one element in memory: memory follows the largest element, not the array.
// Errors as parseJsonText; text that holds no array is refused with the library's `type_error` 302
// ("the text must hold an array, not object"). What `each` throws passes unchanged.
void parseJsonArrayText(std::string_view text, const std::function<void(nlohmann::json &&element)> &each,
                        std::size_t maxDepth = JsonLimits{}.maxDepth);

// Reads and parses a JSON file: a regular file (not a FIFO, device or folder) within the size limit.
nlohmann::json readJsonFile(const std::filesystem::path &path, const JsonLimits &limits = {});

} // namespace platform
