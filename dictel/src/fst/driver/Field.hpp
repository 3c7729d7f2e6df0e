#pragma once

#include <string>
#include <variant>
#include <vector>

namespace dictel::fst::driver {

struct Field;

// The value of a field `preserve_order`: the record is offered to the verbalizer in its tagged order.
struct OrderMarker {
    bool operator==(const OrderMarker &) const = default;
};

// A field's value: a text (UTF-8), a nested list of fields, or the order marker.
using Val = std::variant<std::string, std::vector<Field>, OrderMarker>;

// One field of tagged text, such as `integer: "twelve"` or `cardinal { … }`.
struct Field {
    std::string name; // ASCII letters, digits and underscores
    Val value;

    bool operator==(const Field &) const = default;
};

inline constexpr const char *order_marker_name = "preserve_order";

} // namespace dictel::fst::driver
