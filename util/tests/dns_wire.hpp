// DNS messages put together by hand, well-formed or not.
#pragma once

#include <xqlib-util/dns/message.hpp>

#include <string>
#include <vector>

namespace xq::test::dns_wire {

// The low four bits are zero, so a response code can be put in with a bitwise or: response_flags |
// 3 is 0x8183.
inline constexpr unsigned response_flags = 0x8180;

// Only the low 16 bits are kept, which record() relies on for the lower half of the TTL: 0x10002
// gives the bytes 0 and 2.
inline std::string be16(std::size_t value)
{
    return {static_cast<char>(value >> 8), static_cast<char>(value)};
}

// "host.test" becomes "\4host\4test\0", and an empty string becomes the lone zero byte of the
// root. Lengths are not checked, so tests can build labels that are too long. After the last
// label, substr() starts one past the end and has to return an empty string.
inline std::string name(xq_str dotted)
{
    std::string wire;
    while (!dotted.empty()) {
        const xq_str label = dotted.substr(0, dotted.view().find('.'));
        wire.append(1, static_cast<char>(label.size())).append(label.view());
        dotted = dotted.substr(label.size() + 1);
    }
    return wire + '\0';
}

// The two top bits mark a pointer, so the offset has to be below 0x4000.
inline std::string pointer(std::size_t offset)
{
    return be16(0xc000 | offset);
}

/// The name of the first question.
inline const std::string asked = pointer(XQ_DNS_HEADER_SIZE);

inline std::string question(const std::string &wire_name, xq_dns_type type = XQ_DNS_TYPE_A)
{
    return wire_name + be16(type) + be16(XQ_DNS_CLASS_IN);
}

// A record begins with the same name, type and class as a question. The length field always
// matches data, so a wrong size is made by passing data that does not suit the type.
inline std::string record(const std::string &owner, xq_dns_type type, const std::string &data, unsigned ttl = 100)
{
    return question(owner, type) + be16(ttl >> 16) + be16(ttl) + be16(data.size()) + data;
}

/// For the address 10.0.0.`host`.
inline std::string a(const std::string &owner, char host, unsigned ttl = 100)
{
    return record(owner, XQ_DNS_TYPE_A, {10, 0, 0, host}, ttl);
}

inline std::string cname(const std::string &owner, xq_str target)
{
    return record(owner, XQ_DNS_TYPE_CNAME, name(target));
}

inline std::string srv(unsigned priority, unsigned weight, unsigned port, xq_str target)
{
    return record(asked, XQ_DNS_TYPE_SRV, be16(priority) + be16(weight) + be16(port) + name(target));
}

// Sections hold encoded entries, and the header counts are the numbers of elements. One string of
// garbage therefore still counts as one record.
struct message {
    unsigned id = 1;
    unsigned flags = response_flags;
    std::vector<std::string> questions;
    std::vector<std::string> answers;
    std::vector<std::string> authority;
    std::vector<std::string> additional;

    std::string wire() const
    {
        std::string header = be16(id) + be16(flags);
        std::string body;
        for (const auto *section : {&questions, &answers, &authority, &additional}) {
            header += be16(section->size());
            for (const std::string &entry : *section)
                body += entry;
        }
        return header + body;
    }
};

} // namespace xq::test::dns_wire
