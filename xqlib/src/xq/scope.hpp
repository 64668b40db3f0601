// Clean-up at the end of a scope, for whatever has no guard of its own.
#pragma once

#include <utility>

namespace xq {

/// Runs an action when it goes out of scope, unless dismissed:
///
///     xq::scope_exit undo{[&] { example_destroy(half_built); }};
///     XQ_TRY(finish(half_built));
///     undo.dismiss();
template <class Action>
class [[nodiscard]] scope_exit {
public:
    explicit scope_exit(Action action) : action_{std::move(action)} {}
    scope_exit(const scope_exit &) = delete;
    scope_exit &operator=(const scope_exit &) = delete;

    ~scope_exit()
    {
        if (armed_)
            action_();
    }

    void dismiss() { armed_ = false; }

private:
    Action action_;
    bool armed_ = true;
};

/// Sole ownership of an object, or of one reference to it, that `Release` gives up.
template <class Object, auto Release>
class owned {
public:
    owned() = default;
    explicit owned(Object *object) : object_{object} {}
    owned(owned &&other) noexcept : object_{other.release()} {}
    ~owned() { reset(); }

    owned &operator=(owned &&other) noexcept
    {
        reset(other.release());
        return *this;
    }

    Object *get() const { return object_; }
    Object *operator->() const { return object_; }
    Object &operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }

    /// Hands the object on without giving it up.
    Object *release() { return std::exchange(object_, nullptr); }

    void reset(Object *object = nullptr)
    {
        if (Object *old = std::exchange(object_, object))
            static_cast<void>(Release(old));
    }

    /// For the out parameter of a create function.
    Object **out()
    {
        reset();
        return &object_;
    }

private:
    Object *object_ = nullptr;
};

} // namespace xq
