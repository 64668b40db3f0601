// The values of "crypto" and "candidate" attributes: whatever is accepted is printed as something that reads the same.
#include <xq/bytes.hpp>
#include <xq/log.hpp>
#include <xqmedia/sdp/session.hpp>
#include <xqmedia/transport/ice_candidate.hpp>
#include <xqmedia/transport/srtp_crypto.hpp>

#include <cstdlib>

namespace {

// Goes from text to values, to text, and to values again. An input that is refused, or that gives
// no printed text, proves nothing and is passed over. After that, the second reading must succeed
// with an equal crypto and the same tag.
void check_crypto(xq_str value)
{
    xqmedia_srtp_crypto crypto, again;
    std::uint32_t tag = 0, tag_again = 0;
    xq::text_buffer<512> printed;
    if (xqmedia_srtp_parse_crypto_attr({"crypto", value}, &crypto, &tag) != XQ_SUCCESS ||
        xqmedia_srtp_generate_crypto_attr(printed, &crypto, tag) != XQ_SUCCESS || printed.empty())
        return;
    if (xqmedia_srtp_parse_crypto_attr({"crypto", printed.str()}, &again, &tag_again) != XQ_SUCCESS ||
        again != crypto || tag_again != tag)
        std::abort();
}

// The first reading sets the standard, not the input's spelling, so a candidate may be printed
// differently from how it came. Text that outgrows the 512 characters is not judged. The address,
// foundation, component and priority have to survive.
void check_candidate(xq_str value)
{
    xq_ice_sess_cand cand, again;
    if (xqmedia_ice_parse_candidate(value, "fuzz", &cand) != XQ_SUCCESS)
        return;
    xq::text_buffer<512> printed;
    xqmedia_ice_print_candidate(cand, printed);
    if (printed.ok() &&
        (xqmedia_ice_parse_candidate(printed.str(), "fuzz", &again) != XQ_SUCCESS || again.addr != cand.addr ||
         again.foundation != cand.foundation || again.comp_id != cand.comp_id || again.prio != cand.prio))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The log lines are dropped by the writer, not by a lower level, so they are still put
    // together from the input.
    xq_log_set_writer([](int, xq_str) {});
    const xq_str value = xq::as_str({data, size});
    check_crypto(value);
    check_candidate(value);
    return 0;
}
