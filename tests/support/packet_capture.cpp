#include <tests/support/packet_capture.hpp>

#include <tests/support/peer_socket.hpp>
#include <tests/support/runtime.hpp>

#include <csignal>
#include <sstream>

namespace xq::test {

namespace {

/// That of the discard protocol.
constexpr std::uint16_t marker_port = 9;

} // namespace

packet_capture::packet_capture(std::vector<std::string> decode_as)
    : decode_as_{std::move(decode_as)}, file_{directory_.path("loopback.pcapng")},
      // The ICMP errors for closed ports quote the start of a packet, which then looks cut off.
      recorder_{{"dumpcap", "-q", "-i", "lo", "-f", "not icmp and not icmp6", "-w", file_}}
{
    await_recorded("the capture has begun");
}

std::vector<std::string> packet_capture::fields(const std::string &filter, const std::vector<std::string> &names)
{
    if (recorder_.running()) {
        await_recorded("the capture is ending");
        recorder_.signal(SIGINT);
        EXPECT_EQ(recorder_.await_exit(), 0);
    }

    std::vector<std::string> command{"tshark", "-n", "-r", file_, "-T", "fields", "-E", "separator=/s"};
    command.insert(command.end(), {"-Y", "(" + filter + ") && !(udp.dstport==" + std::to_string(marker_port) + ")"});
    command.insert(command.end(), {"-e", "frame.number"});
    for (const std::string &rule : decode_as_)
        command.insert(command.end(), {"-d", rule});
    for (const std::string &name : names)
        command.insert(command.end(), {"-e", name});
    const run_result result = run(command, {"HOME=" + directory_.path()});
    EXPECT_EQ(result.status, 0) << result.output;

    // tshark's remarks come through the same pipe; its answers start with the frame number.
    std::vector<std::string> lines;
    std::istringstream output{result.output};
    for (std::string line; std::getline(output, line);)
        if (!line.empty() && is_digit(line.front()))
            lines.push_back(line.substr(line.find(' ') + 1));
    return lines;
}

std::vector<std::string> packet_capture::malformed()
{
    return fields("_ws.malformed || _ws.expert.severity==error", {"frame.protocols", "_ws.expert.message"});
}

/// The recorder starts late and writes in batches, so only a datagram that shows up in the file proves how far it is.
void packet_capture::await_recorded(const std::string &marker)
{
    udp_peer sender;
    EXPECT_TRUE(wait_until([&] {
        sender.send(loopback(marker_port), marker);
        return wait_until([&] { return read_file(file_).find(marker) != std::string::npos; },
                          std::chrono::milliseconds{100});
    })) << recorder_.output();
}

} // namespace xq::test
