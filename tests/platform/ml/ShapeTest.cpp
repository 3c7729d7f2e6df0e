// A shape edits like the vector it replaces, inside its own storage and past it on the heap.

#include "platform/ml/runtime/Shape.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using sonvale::platform::ml::Shape;

namespace {

using Dims = std::vector<std::int64_t>;

// Checks the contents through conversion to a vector, then the size, then equality with a shape
// freshly built from the wanted dimensions, which also covers operator==.
void expectSame(const Shape &shape, const Dims &want, const std::string &what) {
    EXPECT_EQ(Dims(shape), want) << what;
    EXPECT_EQ(shape.size(), want.size()) << what;
    EXPECT_EQ(shape == Shape(want), true) << what;
}

} // namespace

TEST(Shape, EditsMatchAVectorOnBothSidesOfTheInlineRank) {
    struct Case {
        std::string name;
        std::function<void(Shape &)> onShape;
        std::function<void(Dims &)> onDims;
    };
    // Each edit is written twice, once for the shape and once for a std::vector that serves as the
    // reference. In the two-number inserts the first number is a count: insert(begin + 1, 3, 4)
    // turns {2, 3} into {2, 4, 4, 4, 3}.
    const std::vector<Case> cases = {
        {"push_back", [](Shape &s) { s.push_back(9); }, [](Dims &d) { d.push_back(9); }},
        {"insert at front", [](Shape &s) { s.insert(s.begin(), 7); }, [](Dims &d) { d.insert(d.begin(), 7); }},
        {"insert 3 in the middle", [](Shape &s) { s.insert(s.begin() + 1, 3, 4); },
         [](Dims &d) { d.insert(d.begin() + 1, 3, 4); }},
        {"insert a range",
         [](Shape &s) {
             const Dims r{5, 6, 7};
             s.insert(s.end(), r.begin(), r.end());
         },
         [](Dims &d) {
             const Dims r{5, 6, 7};
             d.insert(d.end(), r.begin(), r.end());
         }},
        {"erase the first", [](Shape &s) { s.erase(s.begin()); }, [](Dims &d) { d.erase(d.begin()); }},
        {"erase all but the last", [](Shape &s) { s.erase(s.begin(), s.end() - 1); },
         [](Dims &d) { d.erase(d.begin(), d.end() - 1); }},
        {"resize up", [](Shape &s) { s.resize(s.size() + 5, 1); }, [](Dims &d) { d.resize(d.size() + 5, 1); }},
        {"resize down", [](Shape &s) { s.resize(1); }, [](Dims &d) { d.resize(1); }},
        {"assign", [](Shape &s) { s.assign(8, 2); }, [](Dims &d) { d.assign(8, 2); }},
    };
    // From rank 8 the edits reach up to 13 dimensions, and the erase and resize down bring a long
    // shape back to one. Each pair starts from a new copy, so edits do not build on each other.
    for (const Dims &start : {Dims{2, 3}, Dims{1, 2, 3, 4, 5, 6}, Dims{1, 2, 3, 4, 5, 6, 7, 8}}) {
        for (const auto &edit : cases) {
            Shape shape(start);
            Dims dims = start;
            edit.onShape(shape);
            edit.onDims(dims);
            expectSame(shape, dims, edit.name + " from rank " + std::to_string(start.size()));
        }
    }
}

TEST(Shape, CopiesMovesAndSwapsKeepTheirOwnDimensions) {
    for (const Dims &dims : {Dims{}, Dims{4, 5}, Dims{1, 2, 3, 4, 5, 6, 7, 8, 9}}) {
        const std::string what = "rank " + std::to_string(dims.size());
        Shape original(dims);
        Shape copy = original;
        // Growing the copy would disturb the original if the two shared storage.
        copy.push_back(1);
        expectSame(original, dims, what + " original after the copy grew");
        Shape moved = std::move(copy);
        Dims grown = dims;
        grown.push_back(1);
        expectSame(moved, grown, what + " moved");
        // This is one dimension of extent 7, not seven dimensions, as the check after the swap
        // confirms.
        Shape other{7};
        other.swap(moved);
        expectSame(other, grown, what + " swapped in");
        expectSame(moved, {7}, what + " swapped out");
        // The target holds one dimension more than the source, so assignment has to drop the extra
        // one.
        other = original;
        expectSame(other, dims, what + " assigned");
    }
}
