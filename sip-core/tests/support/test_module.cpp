/*
 * Lets the lambdas of up to three test modules act as the operations of registered SIP modules.
 * The constructor copies the record of a free slot and enters the object in the instance table
 * before it registers, because the record's functions find their module through that table. The
 * destructor unregisters first and frees the slot last, for the same reason.
 */
#include <sip-core/tests/support/test_module.hpp>

#include <algorithm>

namespace xq::test {

namespace {

/// A module's operations get no pointer to it, so each instance needs functions of its own.
std::array<test_module *, 3> instances{};

template <std::size_t Slot, auto Member, class... Arguments>
auto forward(Arguments... arguments)
{
    const test_module *module = instances[Slot];
    using result = decltype((module->*Member)(arguments...));
    // An empty lambda gives a value-initialized result, which is false for the two receiving
    // operations.
    return module->*Member ? (module->*Member)(arguments...) : result();
}

template <std::size_t Slot>
constexpr xqsip_module record(xq_str name)
{
    return {
        .name = name,
        .on_rx_request = forward<Slot, &test_module::on_request, xqsip_rx_data *>,
        .on_rx_response = forward<Slot, &test_module::on_response, xqsip_rx_data *>,
        .on_tx_request = forward<Slot, &test_module::on_send, xqsip_tx_data *>,
        .on_tx_response = forward<Slot, &test_module::on_send, xqsip_tx_data *>,
        .on_tsx_state = forward<Slot, &test_module::on_transaction, xqsip_transaction *, xqsip_event *>,
    };
}

const std::array records{record<0>("mod-test-a"), record<1>("mod-test-b"), record<2>("mod-test-c")};

// Searching for null finds the first free slot. With all three taken it returns 3, and
// records.at(3) then throws.
std::size_t slot_of(const test_module *module)
{
    return static_cast<std::size_t>(std::ranges::find(instances, module) - instances.begin());
}

} // namespace

test_module::test_module(sip_endpoint &endpoint, int module_priority)
    : xqsip_module{records.at(slot_of(nullptr))}, endpoint_{endpoint}
{
    instances[slot_of(nullptr)] = this;
    priority = module_priority;
    EXPECT_OK(xqsip_endpt_register_module(endpoint.get(), this));
}

test_module::~test_module()
{
    if (endpoint_.get())
        xqsip_endpt_unregister_module(endpoint_.get(), this);
    instances[slot_of(this)] = nullptr;
}

} // namespace xq::test
