// The intrusive circular list. It has no lock and owns nothing.
#pragma once

#include <cstddef>
#include <iterator>
#include <type_traits>

/// The links that an element derives from. A node outside any list points to itself.
///
/// Links belong to a place, not to a value: a copy of an element is in no list, and assigning to an element leaves it
/// where it is.
struct xq_list_node {
    xq_list_node *prev = this;
    xq_list_node *next = this;

    constexpr xq_list_node() = default;
    constexpr xq_list_node(const xq_list_node &) {}
    constexpr xq_list_node &operator=(const xq_list_node &) { return *this; }

    bool linked() const { return next != this; }
};

/// Inserts a ring of nodes that has no head, keeping its order from `first`.
inline void xq_list_insert_nodes_before(xq_list_node *position, xq_list_node *first)
{
    xq_list_node *last = first->prev;
    first->prev = position->prev;
    last->next = position;
    position->prev->next = first;
    position->prev = last;
}

inline void xq_list_insert_nodes_after(xq_list_node *position, xq_list_node *first)
{
    xq_list_insert_nodes_before(position->next, first);
}

inline void xq_list_insert_before(xq_list_node *position, xq_list_node *node)
{
    node->prev = position->prev;
    node->next = position;
    position->prev->next = node;
    position->prev = node;
}

inline void xq_list_insert_after(xq_list_node *position, xq_list_node *node)
{
    xq_list_insert_before(position->next, node);
}

/// Takes a node out of whichever list holds it, if any.
inline void xq_list_erase(xq_list_node *node)
{
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->prev = node->next = node;
}

/// The head of a list of `Element`s, which derive from xq_list_node. A range-for may unlink or free the element that it
/// stands on, and no other.
///
/// An element is in one list only, so a copied or assigned head is empty: a record's clone function copies the record
/// and then fills its lists.
template <class Element>
class xq_list {
public:
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Element;
        using difference_type = std::ptrdiff_t;
        using pointer = Element *;
        using reference = Element &;

        iterator() = default;
        explicit iterator(xq_list_node *node) : node_{node}, next_{node->next} {}

        Element &operator*() const { return *static_cast<Element *>(node_); }
        Element *operator->() const { return static_cast<Element *>(node_); }
        iterator &operator++() { return *this = iterator{next_}; }
        bool operator==(const iterator &other) const { return node_ == other.node_; }

        iterator operator++(int)
        {
            const iterator before = *this;
            ++*this;
            return before;
        }

    private:
        xq_list_node *node_ = nullptr;
        xq_list_node *next_ = nullptr;
    };

    constexpr xq_list() = default;
    constexpr xq_list(const xq_list &) {}

    xq_list &operator=(const xq_list &other)
    {
        if (this != &other)
            clear();
        return *this;
    }

    iterator begin() const { return iterator{head_.next}; }
    iterator end() const { return iterator{head()}; }
    bool empty() const { return !head_.linked(); }
    std::size_t size() const { return static_cast<std::size_t>(std::distance(begin(), end())); }

    // Each is null where there is no such element.
    Element *front() const { return element_at(head_.next); }
    Element *back() const { return element_at(head_.prev); }
    Element *after(const Element *element) const { return element_at(element->xq_list_node::next); }
    Element *before(const Element *element) const { return element_at(element->xq_list_node::prev); }

    void push_back(Element *element) { xq_list_insert_before(&head_, element); }
    void push_front(Element *element) { xq_list_insert_after(&head_, element); }

    Element *pop_front()
    {
        Element *element = front();
        if (element)
            xq_list_erase(element);
        return element;
    }

    /// Forgets the elements without touching them, so their memory may be gone already.
    void clear() { head_.prev = head_.next = &head_; }

    /// As a position: inserting before it appends, after it prepends.
    xq_list_node *head() const { return const_cast<xq_list_node *>(&head_); }

private:
    Element *element_at(xq_list_node *node) const { return node == &head_ ? nullptr : static_cast<Element *>(node); }

    xq_list_node head_;
};

/// Moves every element of `source` in front of a position.
template <class Element>
void xq_list_splice_before(xq_list_node *position, xq_list<Element> &source)
{
    if (Element *first = source.front()) {
        xq_list_erase(source.head());
        xq_list_insert_nodes_before(position, first);
    }
}

/// Moves every element of `source` to the front of `list`.
template <class Element>
void xq_list_merge_first(xq_list<Element> &list, xq_list<Element> &source)
{
    xq_list_splice_before(list.head()->next, source);
}

/// Moves every element of `source` to the end of `list`.
template <class Element>
void xq_list_merge_last(xq_list<Element> &list, xq_list<Element> &source)
{
    xq_list_splice_before(list.head(), source);
}

/// The first element that the predicate accepts, or null.
template <class Element, class Predicate>
Element *xq_list_search(const xq_list<Element> &list, Predicate &&accepts)
{
    for (Element &element : list)
        if (accepts(element))
            return &element;
    return nullptr;
}

/// The node when it is in the list, else null. The node itself is not read.
template <class Element>
Element *xq_list_find_node(const xq_list<Element> &list, const std::type_identity_t<Element> *node)
{
    return xq_list_search(list, [node](const Element &element) { return &element == node; });
}

template <class Element>
std::size_t xq_list_size(const xq_list<Element> &list)
{
    return list.size();
}
