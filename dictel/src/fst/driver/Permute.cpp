/*
 * Turns one level of fields into the candidate strings a verbalizer tries in turn. `permute` picks
 * the field orders, `serialize_order` writes each order out, and a nested field calls `permute`
 * again for its own list. The limit is passed down through the levels, so combining them cannot
 * make a list longer than it.
 */
#include "fst/driver/Permute.hpp"

#include <algorithm>

namespace dictel::fst::driver {

namespace {

bool has_order_marker(const std::vector<Field> &fields) {
    return std::any_of(fields.begin(), fields.end(), [](const Field &f) { return f.name == order_marker_name; });
}

// Each partial text extended by each ending, partials first: p0+e0, p0+e1, …, p1+e0, …
std::vector<std::string> extend(const std::vector<std::string> &partials, const std::vector<std::string> &endings,
                                std::size_t limit) {
    std::vector<std::string> out;
    for (const std::string &partial : partials) {
        for (const std::string &ending : endings) {
            if (out.size() == limit)
                return out;
            out.push_back(partial + ending);
        }
    }
    return out;
}

std::vector<std::string> serializations_of_field(const Field &field, std::size_t limit) {
    if (const auto *text = std::get_if<std::string>(&field.value))
        return {field.name + ": \"" + *text + "\" "};
    if (std::holds_alternative<OrderMarker>(field.value))
        return {field.name + ": true "};
    // Not empty for a limit of at least 1, since an empty field list still has one order,
    // serialized as the empty text; an empty list here would make `extend` drop all partials.
    std::vector<std::string> nested = permute(std::get<std::vector<Field>>(field.value), limit);
    for (std::string &serialization : nested)
        serialization = " " + field.name + " { " + serialization + " } ";
    return nested;
}

// The serializations of one order of the fields. Cutting every intermediate list at `limit` keeps
// exactly the first `limit` results, since every partial has at least one extension.
void serialize_order(const std::vector<Field> &order, std::size_t limit, std::vector<std::string> &out) {
    // Seeded with one empty text: with no partial to start from, `extend` would return nothing.
    std::vector<std::string> partials{""};
    for (const Field &field : order)
        partials = extend(partials, serializations_of_field(field, limit), limit);
    // `out` may already hold the results of earlier orders, so the limit counts across orders.
    for (std::string &partial : partials) {
        if (out.size() == limit)
            return;
        out.push_back(std::move(partial));
    }
}

} // namespace

// Recursive, giving n! orders for n fields; equal fields are not merged. For a, b, c: abc, acb,
// bac, bca, cab, cba.
std::vector<std::vector<Field>> perms(const std::vector<Field> &fields) {
    if (fields.size() <= 1)
        return {fields};
    std::vector<std::vector<Field>> orders;
    for (std::size_t first = 0; first < fields.size(); ++first) {
        std::vector<Field> rest;
        rest.reserve(fields.size() - 1);
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (i != first)
                rest.push_back(fields[i]);
        for (std::vector<Field> &tail : perms(rest)) {
            tail.insert(tail.begin(), fields[first]);
            orders.push_back(std::move(tail));
        }
    }
    return orders;
}

std::vector<std::string> permute(const std::vector<Field> &fields, std::size_t limit) {
    std::vector<std::string> out;
    if (limit == 0)
        return out;
    // `perms` builds its whole list before the limit applies: 6 fields give 720 orders, 7 would
    // give 5040.
    if (has_order_marker(fields) || fields.size() > max_permuted_fields) {
        serialize_order(fields, limit, out);
        return out;
    }
    for (const std::vector<Field> &order : perms(fields)) {
        serialize_order(order, limit, out);
        if (out.size() == limit)
            break;
    }
    return out;
}

} // namespace dictel::fst::driver
