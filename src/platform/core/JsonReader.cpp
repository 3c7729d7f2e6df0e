/*
 * Parses JSON under a nesting limit, scanning the raw text for depth before the library builds any
 * values. readJsonFile adds a size limit and feeds parseJson; both report failures as
 * JsonReadError. The two remaining parsers throw the library's own exceptions instead.
 */
#include "platform/core/JsonReader.hpp"

#include "platform/core/RegularFile.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace platform {

bool isBlankJsonText(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Counts open brackets without checking that they match, which is left to the parser; a stray
// closing one is ignored so the unsigned count can't wrap. [{"a":"]"}] gives 2, as the bracket
// inside the string is skipped. Past the limit the scan stops at limit + 1, which is enough for
// the callers' comparison.
std::size_t jsonNestingDepth(std::string_view text, std::size_t limit) {
    std::size_t depth = 0, deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size() && deepest <= limit; ++i) {
        const char c = text[i];
        if (inString) {
            // Skips the escaped character, so that \" doesn't end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

// Text of blanks only is "<what> is empty", a clearer message than the parser's.
nlohmann::json parseJson(std::string_view text, std::size_t maxDepth, std::string_view what) {
    if (isBlankJsonText(text))
        throw JsonReadError(std::string(what) + " is empty");
    if (jsonNestingDepth(text, maxDepth) > maxDepth)
        throw JsonReadError(std::string(what) + " nests deeper than " + std::to_string(maxDepth) + " levels");
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception &error) {
        throw JsonReadError(std::string(what) + " is not valid JSON: " + error.what());
    }
}

nlohmann::json parseJsonText(std::string_view text, std::size_t maxDepth) {
    // Uses id 101, the library's id for syntax errors, so callers handle both alike.
    if (jsonNestingDepth(text, maxDepth) > maxDepth)
        throw nlohmann::json::parse_error::create(
            101, 0, "the text nests deeper than " + std::to_string(maxDepth) + " levels", nullptr);
    return nlohmann::json::parse(text);
}

void parseJsonArrayText(std::string_view text, const std::function<void(nlohmann::json &&element)> &each,
                        std::size_t maxDepth) {
    if (jsonNestingDepth(text, maxDepth) > maxDepth)
        throw nlohmann::json::parse_error::create(
            101, 0, "the text nests deeper than " + std::to_string(maxDepth) + " levels", nullptr);
    using Event = nlohmann::json::parse_event_t;
    const auto handOver = [&](int depth, Event event, nlohmann::json &parsed) {
        if (depth == 0 && event != Event::array_start && event != Event::array_end)
            throw nlohmann::json::type_error::create(302,
                                                     std::string("the text must hold an array, not ") +
                                                         (event == Event::object_start ? "object" : parsed.type_name()),
                                                     nullptr);
        // A container's end event carries the depth of its parent. In [1,{"a":2}] the 1 and the
        // closed object arrive at depth 1 and are handed over, while the 2 arrives at depth 2 and
        // stays in its object.
        const bool elementDone =
            depth == 1 && (event == Event::value || event == Event::object_end || event == Event::array_end);
        if (!elementDone)
            return true;
        // Runs before the rest of the text is parsed, so a later syntax error is thrown after
        // earlier elements were already handed over.
        each(std::move(parsed));
        return false; // dropped from the array: only the current element is held
    };
    // Every element was handed over as it closed; what is left is the empty array.
    [[maybe_unused]] const nlohmann::json emptied = nlohmann::json::parse(text, handOver);
}

nlohmann::json readJsonFile(const std::filesystem::path &path, const JsonLimits &limits) {
    std::string text;
    try {
        text = readRegularFile(path, limits.maxBytes);
    } catch (const FileReadError &failure) {
        // Translated so that callers need to catch only one type for file and syntax failures.
        throw JsonReadError(failure.what());
    }
    return parseJson(text, limits.maxDepth, path.filename().string());
}

} // namespace platform
