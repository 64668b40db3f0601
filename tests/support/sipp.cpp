/*
 * Turns the options into a SIPp command line, runs it as a child and keeps its message trace in a
 * file of the same temporary directory. Without a remote, SIPp waits for calls, so the constructor
 * awaits its port; with one, SIPp calls out and nothing is awaited. If the test has failed by the
 * time of the destructor, the trace goes to standard error.
 */
#include <tests/support/sipp.hpp>

#include <gtest/gtest.h>

#include <cstdio>

namespace xq::test {
namespace {

constexpr std::string_view message_file = "messages.log";

std::vector<std::string> command_for(const sipp_options &options, const temp_dir &directory)
{
    std::vector<std::string> command{"sipp", "-nostdin", "-i", "127.0.0.1", "-trace_msg"};
    const auto add = [&](const char *name, const std::string &value) { command.insert(command.end(), {name, value}); };

    // A scenario with an angle bracket is XML and goes through a file; otherwise it names a
    // built-in one.
    if (options.scenario.find('<') == std::string::npos)
        add("-sn", options.scenario);
    else
        add("-sf", directory.write("scenario.xml", options.scenario));
    add("-p", std::to_string(options.port));
    add("-mp", std::to_string(options.media_port));
    add("-t", options.tcp ? "t1" : "u1");
    add("-m", std::to_string(options.calls));
    add("-message_file", directory.path(message_file));

    command.insert(command.end(), options.arguments.begin(), options.arguments.end());
    if (!options.remote.empty())
        command.push_back(options.remote);
    return command;
}

} // namespace

sipp::sipp(const sipp_options &options)
    : uri_{"sip:service@127.0.0.1:" + std::to_string(options.port) + (options.tcp ? ";transport=tcp" : "")},
      process_{command_for(options, directory_)}
{
    if (options.remote.empty()) {
        EXPECT_TRUE(options.tcp ? await_tcp_port(options.port) : await_udp_port(options.port)) << "SIPp did not start";
    }
}

sipp::~sipp()
{
    if (testing::Test::HasFailure())
        std::fputs(messages().c_str(), stderr);
}

std::string sipp::messages() const
{
    return read_file(directory_.path(message_file));
}

} // namespace xq::test
