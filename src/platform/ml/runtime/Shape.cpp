/*
 * Implements the growing, copying and swapping of a dimension list that starts in an inline array
 * and moves to the heap beyond it. Methods that add dimensions go through `reserve`, which may
 * replace the buffer, so the inserting ones turn their iterator into an offset first. Moves are
 * built on `swap`, which has to repair a pointer into the object itself.
 */
#include "platform/ml/runtime/Shape.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace sonvale::platform::ml {

Shape::Shape(std::size_t size, std::int64_t value) {
    resize(size, value);
}

Shape::Shape(std::initializer_list<std::int64_t> dimensions) : Shape(dimensions.begin(), dimensions.end()) {}

Shape::Shape(const std::vector<std::int64_t> &dimensions) : Shape(dimensions.begin(), dimensions.end()) {}

Shape::Shape(const Shape &other) : Shape(other.begin(), other.end()) {}

Shape::Shape(Shape &&other) noexcept {
    swap(other);
}

Shape &Shape::operator=(const Shape &other) {
    if (this != &other) {
        // Emptied first, so a growing `reserve` copies no old dimensions and a failed allocation
        // leaves an empty shape.
        size_ = 0;
        reserve(other.size_);
        std::copy_n(other.data_, other.size_, data_);
        size_ = other.size_;
    }
    return *this;
}

Shape &Shape::operator=(Shape &&other) noexcept {
    if (this != &other) {
        // `moved` empties `other`, then carries the old heap buffer, if there is one, to its
        // destructor.
        Shape moved(std::move(other));
        swap(moved);
    }
    return *this;
}

Shape::~Shape() {
    if (!isInline())
        delete[] data_;
}

std::int64_t &Shape::at(std::size_t index) {
    if (index >= size_)
        throw std::out_of_range("shape dimension out of range");
    return data_[index];
}

const std::int64_t &Shape::at(std::size_t index) const {
    if (index >= size_)
        throw std::out_of_range("shape dimension out of range");
    return data_[index];
}

void Shape::reserve(std::size_t capacity) {
    if (capacity <= capacity_)
        return;
    // At least doubles: a seventh dimension takes the capacity from 6 to 12. The old buffer is
    // untouched until the new one exists.
    const std::size_t grown = std::max(capacity, 2 * capacity_);
    auto *heap = new std::int64_t[grown];
    std::copy_n(data_, size_, heap);
    if (!isInline())
        delete[] data_;
    data_ = heap;
    capacity_ = grown;
}

void Shape::resize(std::size_t size, std::int64_t value) {
    reserve(size);
    if (size > size_)
        std::fill(data_ + size_, data_ + size, value);
    size_ = size;
}

void Shape::push_back(std::int64_t value) {
    reserve(size_ + 1);
    data_[size_++] = value;
}

void Shape::openGap(std::size_t offset, std::size_t count) {
    reserve(size_ + count);
    // Copied from the back because the ranges overlap: for [2, 3, 4] with offset 1 and count 2,
    // the 4 moves to index 4 and then the 3 to index 3.
    std::copy_backward(data_ + offset, data_ + size_, data_ + size_ + count);
    size_ += count;
}

Shape::iterator Shape::insert(const_iterator position, std::int64_t value) {
    return insert(position, 1, value);
}

Shape::iterator Shape::insert(const_iterator position, std::size_t count, std::int64_t value) {
    const auto offset = static_cast<std::size_t>(position - begin());
    openGap(offset, count);
    std::fill_n(data_ + offset, count, value);
    return data_ + offset;
}

Shape::iterator Shape::erase(const_iterator position) {
    return erase(position, position + 1);
}

Shape::iterator Shape::erase(const_iterator first, const_iterator last) {
    const auto offset = static_cast<std::size_t>(first - begin());
    const auto count = static_cast<std::size_t>(last - first);
    std::copy(data_ + offset + count, data_ + size_, data_ + offset);
    size_ -= count;
    return data_ + offset;
}

void Shape::assign(std::size_t count, std::int64_t value) {
    // Without this, `resize` would keep the old dimensions and fill only the added ones.
    size_ = 0;
    resize(count, value);
}

void Shape::swap(Shape &other) noexcept {
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    std::swap(inline_, other.inline_);
    // Read before the pointers change hands, since afterwards an inline shape's `data_` holds the
    // other object's address.
    const bool thisInline = isInline(), otherInline = other.isInline();
    std::swap(data_, other.data_);
    if (thisInline)
        other.data_ = other.inline_;
    if (otherInline)
        data_ = inline_;
}

bool operator==(const Shape &a, const Shape &b) noexcept {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool operator<(const Shape &a, const Shape &b) noexcept {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

} // namespace sonvale::platform::ml
