// A module whose operations are the test's lambdas.
#pragma once

#include <sip-core/tests/support/sip_endpoint.hpp>

namespace xq::test {

/// Registered while it lives, which must be shorter than the endpoint and longer than any transaction or dialog that it
/// serves. Up to three at a time.
class test_module : public xqsip_module {
public:
    explicit test_module(sip_endpoint &endpoint, int module_priority = XQSIP_MOD_PRIORITY_APPLICATION);
    ~test_module();
    test_module(const test_module &) = delete;
    test_module &operator=(const test_module &) = delete;

    // Any may be empty.
    std::function<bool(xqsip_rx_data *)> on_request;
    std::function<bool(xqsip_rx_data *)> on_response;
    std::function<xq_status(xqsip_tx_data *)> on_send;
    std::function<void(xqsip_transaction *, xqsip_event *)> on_transaction;

private:
    sip_endpoint &endpoint_;
};

} // namespace xq::test
