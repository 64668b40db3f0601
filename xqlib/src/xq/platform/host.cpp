/*
 * Asks the C library about the machine, the process and host names, and converts between numeric
 * addresses and text. The host description is cached for the whole process; lookups ask the
 * resolver each time.
 */
#include <xq/platform/host.hpp>

#include <xq/platform/syscall_internal.hpp>

#include <memory>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace xq::platform {

const host_description &describe_host()
{
    // Never destroyed, since a thread may still ask while the process exits.
    static const host_description *const description = [] {
        // Zeroed first, so that a failing uname() leaves empty texts.
        utsname names{};
        uname(&names);
        return new host_description{names.nodename, names.sysname, names.release, names.machine};
    }();
    return *description;
}

std::uint32_t process_id()
{
    return static_cast<std::uint32_t>(getpid());
}

void keep_library_loaded(const char *name)
{
    // RTLD_NODELETE keeps the library mapped after dlclose(), so no handle has to be stored.
    if (void *library = dlopen(name, RTLD_LAZY | RTLD_NODELETE))
        dlclose(library);
}

host_record look_up_ipv4(const char *name)
{
    // Naming a socket type keeps each address from being listed once for every type.
    const addrinfo hints{.ai_flags = AI_CANONNAME, .ai_family = AF_INET, .ai_socktype = SOCK_DGRAM};
    addrinfo *first = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &first) != 0)
        return {};
    // Frees the whole list on every way out, even if growing the vector throws.
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner{first, freeaddrinfo};

    // The resolver puts the canonical name on the first entry only; without one, the name asked
    // for stands in.
    host_record record{.canonical_name = first->ai_canonname ? first->ai_canonname : name};
    for (const addrinfo *entry = first; entry; entry = entry->ai_next)
        record.addresses.push_back(from_native(entry->ai_addr).ipv4.addr);
    return record;
}

bool parse_address(int family, const char *text, void *address)
{
    // inet_pton() gives 0 for malformed text and -1 for an unknown family; both count as failure.
    return inet_pton(family, text, address) == 1;
}

xq_status print_address(int family, const void *address, std::span<char> buffer)
{
    const bool printed = inet_ntop(family, address, buffer.data(), static_cast<socklen_t>(buffer.size()));
    return printed ? XQ_SUCCESS : xq_status_from_os(errno);
}

} // namespace xq::platform
