// Another instance of the library, which needs a process of its own.
#pragma once

#include <functional>

namespace xq::test {

/// A copy of the test's process that runs a function, and is killed when this goes. Make it before anything that starts
/// a thread. The function starts a user_agent and calls `serve`, from which it never returns.
class second_user_agent {
public:
    using serve_function = std::function<void()>;

    /// Returns once the copy serves.
    explicit second_user_agent(const std::function<void(const serve_function &serve)> &run);
    ~second_user_agent();
    second_user_agent(const second_user_agent &) = delete;
    second_user_agent &operator=(const second_user_agent &) = delete;

private:
    int pid_;
};

} // namespace xq::test
