// The networks that the host is on, kept for whoever asks rather than read from the system each time.
#pragma once

#include <xq/host_address.hpp>

#include <memory>
#include <vector>

/// The network of an address whose prefix is `prefix_bits` long, such as 192.168.1.0/24 for 192.168.1.10 and 24.
xq_address_range xq_network_of(const xq_sockaddr &address, unsigned prefix_bits);

/// The network of every address of every interface that is up, loopback included. Read from the system on the first
/// call, and again only once the kernel has said that an address came or went, or a minute after the last reading in
/// case that word was lost: a call costs one non-blocking read. Any thread; what is returned never changes.
std::shared_ptr<const std::vector<xq_address_range>> xq_host_networks();
