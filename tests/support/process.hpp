// Other programs as black boxes: start one, await it, stop it.
#pragma once

#include <tests/support/temp_dir.hpp>
#include <tests/support/wait.hpp>

#include <optional>
#include <string>
#include <vector>

namespace xq::test {

/// A child in a process group of its own, in the calling thread's network namespace. Its standard input is a pipe from
/// us, and its standard output and error are collected together. It must not outlive the thread that starts it, and is
/// killed, with its children, when this goes; if
/// the test has failed by then, the end of its output is shown.
class process {
public:
    /// `environment` holds "NAME=value" entries to add.
    explicit process(std::vector<std::string> command, const std::vector<std::string> &environment = {});
    ~process();
    process(const process &) = delete;
    process &operator=(const process &) = delete;

    int pid() const { return pid_; }

    void write(std::string_view input);
    void close_input();
    void signal(int number);

    /// Everything so far.
    std::string output() const;

    /// Waits for the text to appear behind the previous match, so that a dialogue reads from top to bottom.
    [[nodiscard]] bool await_output(std::string_view text, std::chrono::milliseconds limit = patience);

    /// Waits for the text to be anywhere in the output, for what may come before or after other things.
    [[nodiscard]] bool await_anywhere(std::string_view text) const;

    bool running();
    /// The exit status, or 128 plus the signal; none when it still runs after the limit.
    std::optional<int> await_exit(std::chrono::milliseconds limit = patience);
    /// Kills the whole group and waits for its end.
    void kill();

private:
    std::string name_;
    temp_dir directory_;
    int pid_ = -1;
    int input_ = -1;
    std::size_t matched_up_to_ = 0;
    std::optional<int> exit_status_;
    bool reaped_ = false;
};

struct run_result {
    /// -1 when it did not end in time.
    int status;
    std::string output;
};

/// Runs a command to its end.
run_result run(std::vector<std::string> command, const std::vector<std::string> &environment = {});

/// Waits until some socket in the calling thread's network namespace is bound to the UDP port, or listens on the TCP
/// one.
[[nodiscard]] bool await_udp_port(unsigned port);
[[nodiscard]] bool await_tcp_port(unsigned port);

} // namespace xq::test
