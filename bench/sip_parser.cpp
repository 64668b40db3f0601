// Parsing and printing SIP messages.
//
// The budget for invite.sip is 20,000 instructions, pool included. To count them, run this from the build folder
// and divide its total by 1000:
//
//   valgrind --tool=callgrind --toggle-collect='*parse_in_new_pool*' bench/bench_sip_parser --benchmark_filter=counted
#include <xq/caching_pool.hpp>
#include <xq/runtime.hpp>
#include <xqsip/message/parser.hpp>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

/// A running parser with a pool factory.
class parser_scope {
public:
    parser_scope()
    {
        if (xq_init() != XQ_SUCCESS || xqsip_parser_init() != XQ_SUCCESS)
            std::abort();
        xq_caching_pool_init(&factory_, nullptr, 1 << 20);
    }

    ~parser_scope()
    {
        xq_caching_pool_destroy(&factory_);
        xqsip_parser_deinit();
        xq_shutdown();
    }

    xq::owned_pool new_pool() { return xq::owned_pool{xq_pool_create(&factory_, "rdata%p", 8000, 8000)}; }

private:
    xq_caching_pool factory_;
};

std::string invite()
{
    std::ifstream file{XQ_SOURCE_DIR "/bench/invite.sip", std::ios::binary};
    return {std::istreambuf_iterator<char>{file}, {}};
}

[[gnu::noinline]] bool parse_in_new_pool(parser_scope &parser, xq_str text)
{
    const xq::owned_pool pool = parser.new_pool();
    xqsip_parsed_msg parsed;
    return xqsip_parse_rdata(pool.get(), text, parsed) && parsed.parse_err.empty();
}

void parse_invite(benchmark::State &state)
{
    parser_scope parser;
    const std::string text = invite();
    for (auto _ : state)
        if (!parse_in_new_pool(parser, text))
            state.SkipWithError("the message did not parse");
    state.SetBytesProcessed(state.iterations() * std::ssize(text));
}

/// A message that grows in one way: `piece` again and again between `head` and `tail`. The pool is large from the
/// start, or the heap's page faults would hide the parser's own cost.
void parse_growing(benchmark::State &state, const char *head, const char *piece, const char *tail)
{
    std::string text = std::string{"OPTIONS sip:h SIP/2.0\r\n"} + head;
    while (std::ssize(text) < state.range(0))
        text += piece;
    text += tail;

    const parser_scope parser;
    std::vector<std::byte> memory(100 * text.size());
    xqsip_parsed_msg parsed;
    for (auto _ : state)
        if (!xqsip_parse_rdata(xq_pool_create_on_buffer("large", memory), text, parsed))
            state.SkipWithError("the message did not parse");
    state.SetBytesProcessed(state.iterations() * std::ssize(text));
    state.SetComplexityN(std::ssize(text));
}

void over_sizes(benchmark::internal::Benchmark *run)
{
    run->RangeMultiplier(8)->Range(1 << 10, 1 << 16)->Complexity();
}

void print_invite(benchmark::State &state)
{
    parser_scope parser;
    const std::string text = invite();
    const xq::owned_pool pool = parser.new_pool();
    xqsip_parsed_msg parsed;
    const xqsip_msg *msg = xqsip_parse_rdata(pool.get(), text, parsed);

    char buffer[4000];
    for (auto _ : state)
        benchmark::DoNotOptimize(xqsip_msg_print(msg, buffer));
}

} // namespace

BENCHMARK(parse_invite);
BENCHMARK(parse_invite)->Name("parse_invite_counted")->Iterations(1000);
BENCHMARK(print_invite);
BENCHMARK_CAPTURE(parse_growing, lines, "", "Via: SIP/2.0/UDP h;branch=z9hG4bK1\r\n", "\r\n")->Apply(over_sizes);
BENCHMARK_CAPTURE(parse_growing, contacts, "Contact: sip:h", ",sip:h", "\r\n\r\n")->Apply(over_sizes);
BENCHMARK_CAPTURE(parse_growing, folds, "Subject: a", "\r\n b", "\r\n\r\n")->Apply(over_sizes);
BENCHMARK_CAPTURE(parse_growing, parts, "c: multipart/mixed;boundary=b\r\n\r\n", "--b\r\n\r\nx\r\n", "--b--")
    ->Apply(over_sizes);
