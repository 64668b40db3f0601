// Arrays with a fixed capacity and a count.
#pragma once

#include <cassert>
#include <cstddef>
#include <initializer_list>
#include <type_traits>

/// Moves the elements from `position` up by one and puts the value there. The caller has room, and raises its count.
template <class Element>
constexpr void xq_array_insert(Element *array, std::size_t count, std::size_t position,
                               std::type_identity_t<Element> value)
{
    for (std::size_t i = count; i > position; --i)
        array[i] = array[i - 1];
    array[position] = value;
}

/// Moves the elements behind `position` down by one. The caller lowers its count.
template <class Element>
constexpr void xq_array_erase(Element *array, std::size_t count, std::size_t position)
{
    for (std::size_t i = position; i + 1 < count; ++i)
        array[i] = array[i + 1];
}

namespace xq {

/// "Up to `Capacity` of these", inside a record. It converts to std::span.
template <class Element, std::size_t Capacity>
class fixed_vector {
public:
    using value_type = Element;

    constexpr fixed_vector() = default;

    constexpr fixed_vector(std::initializer_list<Element> elements)
    {
        for (const Element &element : elements)
            push_back(element);
    }

    static constexpr std::size_t capacity() { return Capacity; }
    constexpr std::size_t size() const { return size_; }
    constexpr bool empty() const { return size_ == 0; }
    constexpr bool full() const { return size_ == Capacity; }

    constexpr Element *data() { return elements_; }
    constexpr const Element *data() const { return elements_; }
    constexpr Element *begin() { return elements_; }
    constexpr const Element *begin() const { return elements_; }
    constexpr Element *end() { return elements_ + size_; }
    constexpr const Element *end() const { return elements_ + size_; }

    constexpr Element &operator[](std::size_t index) { return elements_[checked(index)]; }
    constexpr const Element &operator[](std::size_t index) const { return elements_[checked(index)]; }
    constexpr Element &front() { return (*this)[0]; }
    constexpr const Element &front() const { return (*this)[0]; }
    constexpr Element &back() { return (*this)[size_ - 1]; }
    constexpr const Element &back() const { return (*this)[size_ - 1]; }

    /// False, and nothing changes, when there is no room.
    constexpr bool push_back(const Element &element)
    {
        if (size_ >= Capacity)
            return false;
        elements_[size_++] = element;
        return true;
    }

    /// False, and nothing changes, when there is no room or no such position.
    constexpr bool insert(std::size_t position, const Element &element)
    {
        if (size_ >= Capacity || position > size_)
            return false;
        xq_array_insert(elements_, size_++, position, element);
        return true;
    }

    constexpr void erase(std::size_t position)
    {
        if (position < size_)
            xq_array_erase(elements_, size_--, position);
    }

    /// Returns how many went.
    template <class Predicate>
    constexpr std::size_t erase_if(Predicate &&unwanted)
    {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < size_; ++i)
            if (!unwanted(elements_[i]))
                elements_[kept++] = elements_[i];
        const std::size_t erased = size_ - kept;
        size_ = kept;
        return erased;
    }

    /// At most to the capacity; new elements are value-initialised.
    constexpr void resize(std::size_t size)
    {
        const std::size_t wanted = size < Capacity ? size : Capacity;
        for (std::size_t i = size_; i < wanted; ++i)
            elements_[i] = Element();
        size_ = wanted;
    }

    constexpr void clear() { size_ = 0; }

private:
    constexpr std::size_t checked(std::size_t index) const
    {
        assert(index < size_);
        return index;
    }

    std::size_t size_ = 0;
    Element elements_[Capacity]{};
};

} // namespace xq
