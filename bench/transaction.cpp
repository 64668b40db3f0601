// One stateful OPTIONS, both sides of it, while other transactions are alive: its cost must not depend on how many.
// The endpoint asks itself over TCP, where no finished transaction lingers, so their number stays what it is set to.
#include <xq/caching_pool.hpp>
#include <xq/log.hpp>
#include <xq/runtime.hpp>
#include <xqsip/endpoint/message_builder.hpp>
#include <xqsip/transaction/stateful_send.hpp>
#include <xqsip/transaction/transaction_layer.hpp>
#include <xqsip/transport/tcp_transport.hpp>

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

using namespace std::chrono_literals;

namespace {

void require(xq_status status)
{
    if (status != XQ_SUCCESS)
        throw std::runtime_error{xq::status_text{status}.c_str()};
}

xqsip_endpoint *endpoint = nullptr;

/// An INVITE rings for ever, which keeps a client and a server transaction and a timer.
bool answer(xqsip_rx_data *request)
{
    const bool is_invite = request->msg_info.msg->request.method.id == XQSIP_INVITE_METHOD;
    require(xqsip_endpt_respond_stateful(endpoint, nullptr, request, is_invite ? XQSIP_SC_RINGING : XQSIP_SC_OK));
    return true;
}

class stack {
public:
    stack()
    {
        xq_log_set_level(1);
        require(xq_init());
        require(xq_caching_pool_init(&factory_, nullptr, 0));
        require(xqsip_endpt_create(&factory_, "bench", &endpoint));
        require(xqsip_tsx_layer_init_module(endpoint));
        require(xqsip_endpt_register_module(endpoint, &server_));

        xqsip_tcp_transport_cfg cfg;
        xqsip_tpfactory *listener = nullptr;
        require(xq_sockaddr_init(XQ_AF_INET, &cfg.bind_addr, "127.0.0.1", 0));
        require(xqsip_tcp_transport_start(xqsip_endpt_get_tpmgr(endpoint), cfg, &listener));
        uri_ = "sip:127.0.0.1:" + std::to_string(listener->addr_name.port) + ";transport=tcp";
    }

    ~stack()
    {
        xqsip_endpt_destroy(endpoint);
        xq_caching_pool_destroy(&factory_);
        xq_shutdown();
    }

    /// Returns when the request has left that many transactions alive.
    void exchange(const xqsip_method &method, unsigned alive)
    {
        xqsip_tx_data *request = nullptr;
        require(xqsip_endpt_create_request(endpoint, method, {uri_, "sip:a@bench", "sip:b@bench"}, &request));
        require(xqsip_endpt_send_request_stateful(endpoint, request, -1, nullptr, nullptr));
        while (xqsip_tsx_layer_get_tsx_count() != alive)
            xqsip_endpt_handle_events(endpoint, 0ms);
    }

private:
    xq_caching_pool factory_;
    xqsip_module server_{.name = "mod-bench", .on_rx_request = answer};
    std::string uri_;
};

void options_among_live_transactions(benchmark::State &state)
{
    const auto alive = static_cast<unsigned>(state.range(0));
    stack sip;
    for (unsigned count = 2; count <= alive; count += 2)
        sip.exchange(xqsip_get_invite_method(), count);

    for (auto _ : state)
        sip.exchange(xqsip_get_options_method(), alive);
}
BENCHMARK(options_among_live_transactions)->Arg(10)->Arg(1000);

} // namespace
