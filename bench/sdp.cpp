// Parsing and validating an ordinary offer: the body of invite.sip. To count its instructions, run this under
//
//     valgrind --tool=callgrind --toggle-collect='*parse_and_validate*'
//
// and divide by the number of calls.
#include <xq/caching_pool.hpp>
#include <xqmedia/sdp/parser.hpp>
#include <xqmedia/sdp/validation.hpp>

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

namespace {

/// The pool's creation and release count too.
[[gnu::noinline]] bool parse_and_validate(xq_pool_factory *factory, xq_str text)
{
    const xq::owned_pool pool{xq_pool_create(factory, "bench", 4000, 4000)};
    xqmedia_sdp_session *session = nullptr;
    return xqmedia_sdp_parse(pool.get(), text, &session) == XQ_SUCCESS && xqmedia_sdp_validate(session) == XQ_SUCCESS;
}

void sdp_offer(benchmark::State &state)
{
    std::string invite;
    std::getline(std::ifstream{XQ_SOURCE_DIR "/bench/invite.sip"}, invite, '\0');
    const std::string body = invite.substr(invite.find("v=0"));

    xq_caching_pool factory;
    xq_caching_pool_init(&factory, nullptr, 0);
    for (auto _ : state)
        if (!parse_and_validate(&factory, body))
            state.SkipWithError("the offer was refused");
    xq_caching_pool_destroy(&factory);
}
BENCHMARK(sdp_offer);

} // namespace
