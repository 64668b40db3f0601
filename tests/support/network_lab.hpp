// A small Internet with real NATs, made of network namespaces, for tests of NAT traversal.
#pragma once

#include <deque>
#include <string>

namespace xq::test {

/// One network namespace. It lasts until this object, its sockets and its processes have all gone.
class network_namespace {
public:
    /// Keeps the calling thread inside a namespace. The sockets that it opens meanwhile, and the
    /// threads and child processes that it starts, stay there for good.
    class visit {
    public:
        explicit visit(const network_namespace &destination);
        ~visit();
        visit(const visit &) = delete;
        visit &operator=(const visit &) = delete;

    private:
        int origin_;
    };

    /// Makes a namespace whose loopback interface is up. Throws when the kernel refuses.
    network_namespace();
    ~network_namespace();
    network_namespace(const network_namespace &) = delete;
    network_namespace &operator=(const network_namespace &) = delete;

    [[nodiscard]] visit enter() const { return visit{*this}; }

    /// Runs shell commands inside the namespace. Throws when one of them fails.
    void run(const std::string &script) const;

    /// What names this namespace to `ip link ... netns`.
    [[nodiscard]] std::string path() const;

private:
    int handle_ = -1;
};

/// The kinds of NAT that RFC 3489, section 5, tells apart.
enum class nat_kind { full_cone, restricted, port_restricted, symmetric };

struct lab_host {
    network_namespace network;
    /// The address of the host's one interface.
    std::string address;
    /// The address that the Internet sees the host's packets come from.
    std::string public_address;
};

/// An Internet of its own, to which hosts are attached directly or behind a NAT each.
///
/// The thread that makes the lab is on that Internet for as long as the lab lives, so the servers
/// that it starts next can listen on the two server addresses:
///
///     network_lab lab;
///     const lab_host &home = lab.add_host_behind(nat_kind::symmetric);
///     ... start servers on network_lab::server_address ...
///     {
///         const auto visit = home.network.enter();
///         ... open sockets, or start a child process ...
///     }
class network_lab {
public:
    static constexpr const char *server_address = "198.51.100.1";
    static constexpr const char *alternate_server_address = "198.51.100.2";

    /// Whether this process may make network namespaces. Tests skip themselves when it may not.
    [[nodiscard]] static bool available();

    network_lab();

    const lab_host &add_public_host();
    /// Every such host has a private network of its own, which no other host can reach.
    const lab_host &add_host_behind(nat_kind kind);

private:
    /// Gives the namespace the interface "wan" on the Internet, and returns that interface's address.
    std::string connect_to_internet(const network_namespace &network);

    network_namespace internet_;
    network_namespace::visit stay_{internet_};
    std::deque<network_namespace> routers_;
    std::deque<lab_host> hosts_;
};

} // namespace xq::test
