#include <xq/sys_info.hpp>

#include <xq/platform/host.hpp>
#include <xq/text_writer.hpp>

namespace {

constexpr std::uint32_t pack_version(std::uint32_t major, std::uint32_t minor, std::uint32_t revision)
{
    return major << 24 | (minor & 0xff) << 16 | (revision & 0xff) << 8;
}

#ifdef __clang__
constexpr const char *compiler_name = "clang";
constexpr std::uint32_t compiler_version = pack_version(__clang_major__, __clang_minor__, __clang_patchlevel__);
#else
constexpr const char *compiler_name = "gcc";
constexpr std::uint32_t compiler_version = pack_version(__GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#endif

/// The major and minor number of a text such as "6.1.0-18-amd64".
std::uint32_t parse_release(xq_str release)
{
    const std::uint32_t major = xq_str_to_ulong_base(release, &release, 10);
    return pack_version(major, xq_str_to_ulong(release.substr(1)), 0);
}

void print_version(xq::text_writer &out, std::uint32_t version)
{
    if (version)
        out.printf("-%u.%u", version >> 24, version >> 16 & 0xff);
    if (version & 0xffff)
        out.printf(".%u", version >> 8 & 0xff);
    if (version & 0xff)
        out.printf(".%u", version & 0xff);
}

xq_sys_info collect()
{
    const xq::platform::host_description &host = xq::platform::describe_host();
    xq_sys_info info{
        .machine = host.machine,
        .os_name = host.os_name,
        .os_version = parse_release(host.os_release),
        .compiler_name = compiler_name,
        .compiler_version = compiler_version,
    };

    static char text[64];
    xq::text_writer out{text};
    print_version(out << info.os_name, info.os_version);
    if (!info.machine.empty())
        out << '/' << info.machine;
    print_version(out << '/' << info.compiler_name, info.compiler_version);

    const char *printed = out.c_str();
    info.info = out.ok() ? printed : "";
    return info;
}

} // namespace

const xq_sys_info *xq_sys_info_get()
{
    static const xq_sys_info info = collect();
    return &info;
}
