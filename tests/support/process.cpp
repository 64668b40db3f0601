/*
 * Starts a child with posix_spawnp, feeds it through a pipe and collects its output in a file,
 * which is read afresh whenever it is asked for. The await functions poll that file or the child's
 * state until a limit. running() only peeks at an ended child and keeps its status; kill() alone
 * reaps it, and the destructor calls it before reading the output for the last time. Until then
 * the process number stays valid for signals.
 */
#include <tests/support/process.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <utility>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace xq::test {
namespace {

constexpr const char *output_name = "output";
constexpr std::size_t shown_output_size = 12000;

// The pointers lead into `words`, which must stay alive and unchanged while they are used.
std::vector<char *> as_argv(std::vector<std::string> &words)
{
    std::vector<char *> pointers;
    for (std::string &word : words)
        pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return pointers;
}

int spawn(std::vector<std::string> command, int input, const std::string &output_path)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);

    // A session of its own also keeps it from the terminal that the tests were started in.
    sigset_t all_signals;
    sigfillset(&all_signals);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Ignored signals stay ignored across an exec, and this process ignores SIGPIPE.
    posix_spawnattr_setsigdefault(&attributes, &all_signals);
    // The new session makes the child's number its group's number too, which kill() relies on.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int error = posix_spawnp(&pid, command[0].c_str(), &actions, &attributes, as_argv(command).data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error)
        throw std::system_error{error, std::generic_category(), command[0]};
    return pid;
}

/// Looks for a local port, in a given state, in the kernel's tables of both families.
bool port_is_in_state(const std::string &protocol, unsigned port, const std::string &wanted_state)
{
    // Network namespaces belong to threads, so the table must be this thread's.
    const std::string tables = "/proc/thread-self/net/" + protocol;
    std::istringstream rows{read_file(tables) + read_file(tables + "6")};
    for (std::string row; std::getline(rows, row);) {
        std::string number, local, remote, state;
        std::istringstream{row} >> number >> local >> remote >> state;
        // Ports are in hexadecimal: 0100007F:08AF is port 2223. The heading row fails the state
        // test before its text would be converted.
        if (state == wanted_state && std::stoul(local.substr(local.find(':') + 1), nullptr, 16) == port)
            return true;
    }
    return false;
}

} // namespace

process::process(std::vector<std::string> command, const std::vector<std::string> &environment) : name_{command.at(0)}
{
    if (!environment.empty()) {
        // Each insert goes to the front, so the last one comes first: setpriv --pdeathsig TERM --
        // env HOME=/x tshark.
        command.insert(command.begin(), environment.begin(), environment.end());
        command.insert(command.begin(), "env");
    }
    // If the test itself dies, its children are told to end too.
    command.insert(command.begin(), {"setpriv", "--pdeathsig", "TERM", "--"});

    // A write to a child that has ended then fails in write() instead of ending the tests.
    std::signal(SIGPIPE, SIG_IGN);
    int ends[2];
    // Close-on-exec keeps the write end out of the children, which would otherwise hold the input
    // open after close_input().
    if (pipe2(ends, O_CLOEXEC) != 0)
        throw std::system_error{errno, std::generic_category(), "pipe"};
    input_ = ends[1];
    pid_ = spawn(std::move(command), ends[0], directory_.path(output_name));
    close(ends[0]);
}

process::~process()
{
    kill();
    close_input();
    if (const std::string text = output(); testing::Test::HasFailure() && !text.empty()) {
        const std::size_t start = text.size() - std::min(text.size(), shown_output_size);
        std::printf("---- output of %s ----\n%s\n", name_.c_str(), text.c_str() + start);
    }
}

void process::write(std::string_view input)
{
    while (!input.empty()) {
        const ssize_t count = ::write(input_, input.data(), input.size());
        ASSERT_GT(count, 0) << name_ << " takes no input";
        input.remove_prefix(static_cast<std::size_t>(count));
    }
}

void process::close_input()
{
    if (input_ >= 0)
        close(std::exchange(input_, -1));
}

void process::signal(int number)
{
    if (running())
        ::kill(pid_, number);
}

std::string process::output() const
{
    return read_file(directory_.path(output_name));
}

bool process::await_output(std::string_view text, std::chrono::milliseconds limit)
{
    std::size_t found = std::string::npos;
    const auto found_or_ended = [&] {
        // Checked before the output is read, so that text written just before the end is not
        // missed.
        const bool ended = !running();
        found = output().find(text, matched_up_to_);
        return found != std::string::npos || ended;
    };
    if (!wait_until(found_or_ended, limit) || found == std::string::npos)
        return false;
    matched_up_to_ = found + text.size();
    return true;
}

bool process::await_anywhere(std::string_view text) const
{
    return wait_until([&] { return output().find(text) != std::string::npos; });
}

bool process::running()
{
    // It is not reaped here: until kill() does that, its number cannot go to another process group.
    siginfo_t ended{};
    // While the child runs, waitid succeeds but leaves si_pid at zero. An exit with 3 gives 3, an
    // end by SIGTERM gives 128 + 15 = 143.
    if (!exit_status_ && waitid(P_PID, static_cast<id_t>(pid_), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        ended.si_pid)
        exit_status_ = ended.si_code == CLD_EXITED ? ended.si_status : 128 + ended.si_status;
    return !exit_status_;
}

std::optional<int> process::await_exit(std::chrono::milliseconds limit)
{
    return wait_until([&] { return !running(); }, limit) ? exit_status_ : std::nullopt;
}

void process::kill()
{
    // Once reaped, the number may belong to another process, so a second call must not signal it.
    if (std::exchange(reaped_, true))
        return;
    if (running())
        exit_status_ = 128 + SIGKILL;
    ::kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

run_result run(std::vector<std::string> command, const std::vector<std::string> &environment)
{
    process child{std::move(command), environment};
    // A command that reads its input meets the end at once instead of waiting.
    child.close_input();
    const int status = child.await_exit(3 * patience).value_or(-1);
    return {status, child.output()};
}

bool await_udp_port(unsigned port)
{
    return wait_until([&] { return port_is_in_state("udp", port, "07"); });
}

bool await_tcp_port(unsigned port)
{
    return wait_until([&] { return port_is_in_state("tcp", port, "0A"); });
}

} // namespace xq::test
