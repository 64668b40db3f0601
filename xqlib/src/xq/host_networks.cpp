#include <xq/host_networks.hpp>

#include <xq/platform/interfaces.hpp>
#include <xq/sockaddr.hpp>
#include <xq/time.hpp>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>

namespace {

using namespace std::chrono_literals;

/// Should the kernel's word be lost, or never come (a system without the watch), a reading is trusted this long.
constexpr xq_time_val reading_lifetime = 60s;

using network_list = std::vector<xq_address_range>;

struct kept_networks {
    /// Guards all of this record.
    std::mutex lock;
    std::optional<xq::platform::address_watch> watch;
    std::shared_ptr<const network_list> networks;
    xq_time_val read_at;
};

kept_networks &kept()
{
    // Never destroyed, since a thread may still ask while the process exits.
    static kept_networks *const networks = new kept_networks;
    return *networks;
}

std::shared_ptr<const network_list> read_networks()
{
    auto networks = std::make_shared<network_list>();
    std::vector<xq::platform::interface_address> found;
    if (xq::platform::interface_addresses(&found) == XQ_SUCCESS)
        for (const xq::platform::interface_address &each : found)
            networks->push_back(xq_network_of(each.address, each.prefix_bits));
    return networks;
}

} // namespace

xq_address_range xq_network_of(const xq_sockaddr &address, unsigned prefix_bits)
{
    xq_address_range network{address.family(), {}, 0};
    const xq::bytes host = xq_sockaddr_get_addr(address);
    network.bits = std::min<unsigned>(prefix_bits, static_cast<unsigned>(host.size() * 8));
    for (unsigned bit = 0; bit < network.bits; ++bit)
        network.prefix[bit / 8] |= host[bit / 8] & (0x80 >> bit % 8);
    return network;
}

std::shared_ptr<const network_list> xq_host_networks()
{
    kept_networks &kept_ = kept();
    const std::lock_guard guard{kept_.lock};
    // The watch comes before the first reading, so that no change between the two goes unseen.
    if (!kept_.watch)
        kept_.watch.emplace();
    const bool changed = kept_.watch->changed();
    const xq_time_val now = xq_monotonic_time_get();
    if (!kept_.networks || changed || now - kept_.read_at >= reading_lifetime) {
        kept_.networks = read_networks();
        kept_.read_at = now;
    }
    return kept_.networks;
}
