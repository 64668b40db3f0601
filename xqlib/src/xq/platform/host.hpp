// What the system tells about the host and the process.
#pragma once

#include <xq/platform/address.hpp>
#include <xq/platform/error.hpp>

#include <span>
#include <string>
#include <vector>

namespace xq::platform {

/// Each text is empty when the system does not tell.
struct host_description {
    std::string name;
    std::string os_name;
    std::string os_release;
    std::string machine;
};

/// Read once.
const host_description &describe_host();

std::uint32_t process_id();

/// Loads a shared library for the rest of the process's life, if the system has it.
void keep_library_loaded(const char *name);

struct host_record {
    std::string canonical_name;
    std::vector<xq_in_addr> addresses;
};

/// Asks the system's resolver, which blocks. No addresses when it fails.
host_record look_up_ipv4(const char *name);

// Between numeric text and 4 or 16 address bytes.
bool parse_address(int family, const char *text, void *address);
xq_status print_address(int family, const void *address, std::span<char> buffer);

} // namespace xq::platform
