/*
 * Keeps a list of 64-bit dimensions behind one pointer, `data_`, which aims either at the object's
 * own array or at a heap array it owns. Element access and iteration go straight through that
 * pointer without asking which it is; only growth, swapping and destruction care. Access is
 * unchecked except through `at`. A call that grows the shape can invalidate iterators and
 * references, as with a std::vector.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <type_traits>
#include <vector>

namespace sonvale::platform::ml {

// The dimensions of a tensor. Up to `kInline` live inside the object, so making, copying and changing
// the shapes of a prediction's tensors takes no heap allocation; a higher rank moves them to the heap.
// Reads like a std::vector<std::int64_t> and converts to and from one.
class Shape {
public:
    using value_type = std::int64_t;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = std::int64_t &;
    using const_reference = const std::int64_t &;
    using iterator = std::int64_t *;
    using const_iterator = const std::int64_t *;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    static constexpr std::size_t kInline = 6;

    Shape() noexcept = default;
    // Parentheses and braces differ: `Shape(3, 1)` is [1, 1, 1], while `Shape{3, 1}` is the two
    // dimensions [3, 1].
    explicit Shape(std::size_t size, std::int64_t value = 0);
    Shape(std::initializer_list<std::int64_t> dimensions);
    // The constraint keeps two plain integers, as in `Shape(3, 1)`, from matching here instead of
    // the size and value constructor.
    template <typename Iterator>
    requires(!std::is_integral_v<Iterator>) Shape(Iterator first, Iterator last) {
        for (; first != last; ++first)
            push_back(static_cast<std::int64_t>(*first));
    }
    Shape(const std::vector<std::int64_t> &dimensions); // NOLINT(google-explicit-constructor)
    Shape(const Shape &other);
    Shape(Shape &&other) noexcept;
    Shape &operator=(const Shape &other);
    Shape &operator=(Shape &&other) noexcept;
    ~Shape();

    operator std::vector<std::int64_t>() const { return {begin(), end()}; } // NOLINT(google-explicit-constructor)

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::int64_t *data() noexcept { return data_; }
    const std::int64_t *data() const noexcept { return data_; }
    iterator begin() noexcept { return data_; }
    iterator end() noexcept { return data_ + size_; }
    const_iterator begin() const noexcept { return data_; }
    const_iterator end() const noexcept { return data_ + size_; }
    const_iterator cbegin() const noexcept { return data_; }
    const_iterator cend() const noexcept { return data_ + size_; }
    reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
    reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
    const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }
    std::int64_t &operator[](std::size_t index) noexcept { return data_[index]; }
    const std::int64_t &operator[](std::size_t index) const noexcept { return data_[index]; }
    // Throws std::out_of_range beyond the rank.
    std::int64_t &at(std::size_t index);
    const std::int64_t &at(std::size_t index) const;
    std::int64_t &front() noexcept { return data_[0]; }
    const std::int64_t &front() const noexcept { return data_[0]; }
    // Needs at least one dimension: with `size_` at 0 the index wraps around to the largest
    // std::size_t.
    std::int64_t &back() noexcept { return data_[size_ - 1]; }
    const std::int64_t &back() const noexcept { return data_[size_ - 1]; }

    void reserve(std::size_t capacity);
    // The capacity stays, so a shape that went to the heap keeps its buffer for the next
    // dimensions.
    void clear() noexcept { size_ = 0; }
    void resize(std::size_t size, std::int64_t value = 0);
    void push_back(std::int64_t value);
    void emplace_back(std::int64_t value) { push_back(value); }
    void pop_back() noexcept { --size_; }
    iterator insert(const_iterator position, std::int64_t value);
    iterator insert(const_iterator position, std::size_t count, std::int64_t value);
    template <typename Iterator>
    requires(!std::is_integral_v<Iterator>) iterator insert(const_iterator position, Iterator first, Iterator last) {
        const auto offset = static_cast<std::size_t>(position - begin());
        // Copied out first, as the range may lie in this very shape and `openGap` moves or frees
        // what it points at; the copy also gives the count the gap needs.
        const Shape inserted(first, last);
        openGap(offset, inserted.size());
        for (std::size_t k = 0; k < inserted.size(); ++k)
            data_[offset + k] = inserted[k];
        return begin() + offset;
    }
    iterator insert(const_iterator position, std::initializer_list<std::int64_t> values) {
        return insert(position, values.begin(), values.end());
    }
    iterator erase(const_iterator position);
    iterator erase(const_iterator first, const_iterator last);
    void assign(std::size_t count, std::int64_t value);
    // Built aside before it replaces the contents, so the range may be a part of this shape.
    template <typename Iterator>
    requires(!std::is_integral_v<Iterator>) void assign(Iterator first, Iterator last) { *this = Shape(first, last); }
    void swap(Shape &other) noexcept;

    friend bool operator==(const Shape &a, const Shape &b) noexcept;
    // Orders by the first differing dimension, then by rank: [2, 9] < [3] and [2, 3] < [2, 3, 1].
    friend bool operator<(const Shape &a, const Shape &b) noexcept;

private:
    std::int64_t inline_[kInline] = {};
    // Points into the object itself while the dimensions are inline, so a bytewise copy would
    // refer to the source's array; copies and moves have to go through the members that set it
    // anew.
    std::int64_t *data_ = inline_;
    std::size_t size_ = 0;
    std::size_t capacity_ = kInline;

    bool isInline() const noexcept { return data_ == inline_; }
    // Makes room for `count` dimensions at `offset`, moving the ones after it up.
    void openGap(std::size_t offset, std::size_t count);
};

} // namespace sonvale::platform::ml
