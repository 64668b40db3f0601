/*
 * Writes a text report on a call into the caller's buffer: state and peer, times and, on request,
 * the active media lines with their SRTP, ICE and stream statistics. The report class formats
 * everything through one writer and marks the end of each finished part with end_part. When the
 * buffer runs out, xqsua_call_dump ends the text behind the last whole part, so the reader gets a
 * shorter report but no torn line.
 */
#include <xqsua/call/dump.hpp>

#include <xq/math.hpp>
#include <xq/text_writer.hpp>
#include <xqmedia/rtp/stream.hpp>
#include <xqmedia/sdp/attributes.hpp>
#include <xqsua/call/media_transport.hpp>
#include <xqsua/call/record/info.hpp>
#include <xqsua/call/record/table.hpp>

#include <algorithm>

using namespace std::chrono_literals;
using namespace xqsua;

namespace {

constexpr std::size_t max_header_size = 128;
/// IPv4, UDP and RTP.
constexpr std::uint64_t header_bytes_per_packet = 40;

/// 0 of nothing.
double percent(std::uint64_t part, std::uint64_t whole)
{
    // A stream that has carried no packets would otherwise divide by zero.
    return whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

int milliseconds_between(xq_time_val start, std::optional<xq_time_val> end)
{
    return end ? static_cast<int>((*end - start).duration().count()) : 0;
}

/// Writes a call's report, part by part. The first part that does not fit ends it.
class report {
public:
    // One byte is kept back for the NUL, so a buffer of 100 takes 99 characters. The buffer must
    // not be empty, or the subtraction would wrap.
    report(std::span<char> buffer, const char *indent) : out_{buffer.first(buffer.size() - 1)}, indent_{indent} {}

    /// Of the whole parts; the buffer has room for a NUL behind them.
    std::size_t size() const { return whole_size_; }

    /// Only the peer's URI gives way to a mark when the line would be too long: the state is still shown.
    void write_header(const xqsua_call &call)
    {
        // A call without a session is shown as disconnected, but it must still have its dialog,
        // for the peer's URI.
        const char *state = xqsip_inv_state_name(call.inv ? call.inv->state : XQSIP_INV_STATE_DISCONNECTED);
        // The line is tried in a buffer of its own, so that an overlong URI leaves nothing half
        // written in the report.
        xq::text_buffer<max_header_size - 1> header;
        header << indent_ << '[' << state << "] ";
        xqsip_uri_print(XQSIP_URI_IN_FROMTO_HDR, call.dialog->remote.info->uri, header);
        if (header.ok())
            out_ << header.str();
        else
            out_ << indent_ << '[' << state << "] <--uri too long-->";
        out_ << "\r\n";
        end_part();
    }

    void write_times(const call_times &times)
    {
        // 3725 seconds appear as 01h:02m:05s. A response or connection that has not come yet shows
        // as 0 ms.
        const auto seconds = static_cast<int>(connect_duration(times).sec);
        out_.printf("%s  Call time: %02dh:%02dm:%02ds, 1st res in %d ms, conn in %dms\n", indent_, seconds / 3600,
                    seconds % 3600 / 60, seconds % 60, milliseconds_between(times.start, times.first_response),
                    milliseconds_between(times.start, times.connected));
        end_part();
    }

    void write_line(const xqsua_call_media &line)
    {
        out_ << indent_ << "  #" << line.index << ' ' << xqmedia_type_name(line.active.type);
        // A line without a stream still counts as live while its transport runs; it is then shown
        // without codec and statistics.
        if (!line.transport || (!line.stream && line.tp_state != XQSUA_MED_TP_RUNNING)) {
            out_ << " deactivated\n";
            return end_part();
        }

        const xqmedia_transport_info transport = transport_info(line);
        xqmedia_stream_info stream;
        const bool has_stream = line.stream && xqmedia_stream_get_info(line.stream, &stream) == XQ_SUCCESS;
        if (has_stream)
            out_ << ' ' << stream.codec.encoding_name << " @" << stream.codec.clock_rate / 1000 << "kHz";
        const bool knows_peer = xq_sockaddr_has_addr(transport.rtp_source);
        out_ << ", " << xqmedia_sdp_direction_name(line.dir)
             << ", peer=" << (knows_peer ? xq::address_text{transport.rtp_source}.str() : "-") << '\n';
        end_part();

        if (transport.srtp)
            write_srtp(*transport.srtp);
        if (transport.ice)
            write_ice(*transport.ice);
        // The statistics need the stream's description, which is filled in only when has_stream is
        // true.
        if (xqmedia_rtcp_stat stat; has_stream && xqmedia_stream_get_stat(line.stream, &stat) == XQ_SUCCESS)
            write_statistics(stream, stat);
    }

private:
    void end_part()
    {
        // The size moves on only while the output has fitted, so the text of a part that failed
        // lies beyond it and is cut off.
        if (out_.ok())
            whole_size_ = out_.size();
    }

    void write_srtp(const xqmedia_srtp_info &srtp)
    {
        out_.printf("   %s  SRTP status: %s Crypto-suite: %.*s\n", indent_, srtp.active ? "Active" : "Not active",
                    XQ_STR_ARG(srtp.tx_crypto.name));
        end_part();
    }

    void write_candidate(const xq_sockaddr &address, xq_ice_cand_type type)
    {
        out_ << (xq_sockaddr_has_addr(address) ? xq::address_text{address}.str() : "0.0.0.0:0") << " ("
             << xq_ice_get_cand_type_name(type)[0] << ')';
    }

    void write_ice(const xqmedia_ice_transport_info &ice)
    {
        out_.printf("   %s  ICE role: %s, state: %s, comp_cnt: %u\n", indent_, xq_ice_sess_role_name(ice.role),
                    xq_ice_strans_state_name(ice.state), ice.comp_count);
        end_part();
        if (ice.state != XQ_ICE_STRANS_STATE_RUNNING)
            return;

        // The cap bounds the index, whatever count the transport reports.
        for (unsigned index = 0; index < std::min(ice.comp_count, XQMEDIA_ICE_MAX_COMP); ++index) {
            out_ << "   " << indent_ << "     [" << index << "]: L:";
            write_candidate(ice.comp[index].local_addr, ice.comp[index].local_type);
            out_ << " --> R:";
            write_candidate(ice.comp[index].remote_addr, ice.comp[index].remote_type);
            out_ << '\n';
            end_part();
        }
    }

    void write_last_update(const xqmedia_rtcp_stream_stat &stat)
    {
        out_ << " last update:";
        if (stat.update_count == 0) {
            out_ << "never\n";
            return;
        }
        // A clock that has been set back would give a negative age, which is shown as zero.
        const xq_time_val age = std::max(xq_time_get_local() - stat.update_time, xq_time_val{});
        out_.printf("%02ldh:%02ldm:%02ld.%03lds ago\n", age.sec / 3600, age.sec % 3600 / 60, age.sec % 60,
                    long{age.msec});
    }

    void write_totals(const xqmedia_rtcp_stream_stat &stat, std::chrono::milliseconds elapsed)
    {
        // 100 packets with 16000 bytes make 20000 with headers. Over 2000 ms, 16000 * 8000 / 2000
        // gives 64000 bit/s, and with headers 80000.
        const std::uint64_t with_headers = stat.bytes + stat.packets * header_bytes_per_packet;
        const auto rate = [&](std::uint64_t bytes) {
            return xq::scaled_number{bytes * 8000 / static_cast<std::uint64_t>(elapsed.count())};
        };
        // The temporaries behind c_str live until the end of this statement, which is as long as
        // printf needs them.
        out_.printf("%s        total %spkt %sB (%sB +IP hdr) @avg=%sbps/%sbps\n", indent_,
                    xq::scaled_number{stat.packets}.c_str(), xq::scaled_number{stat.bytes}.c_str(),
                    xq::scaled_number{with_headers}.c_str(), rate(stat.bytes).c_str(), rate(with_headers).c_str());
    }

    void write_series(const char *label, const xq_math_stat &microseconds)
    {
        // The values are in microseconds and printed in milliseconds: 12500 appears as 12.500.
        out_.printf("%s%s: %7.3f %7.3f %7.3f %7.3f %7.3f\n", indent_, label, microseconds.min / 1000.0,
                    microseconds.mean / 1000.0, microseconds.max / 1000.0, microseconds.last / 1000.0,
                    xq_math_stat_get_stddev(&microseconds) / 1000.0);
    }

    void write_loss_period_and_jitter(const xqmedia_rtcp_stream_stat &stat, const char *heading_end)
    {
        out_ << indent_ << "              (msec)    min     avg     max     last    dev" << heading_end;
        write_series("        loss period", stat.loss_period);
        write_series("        jitter     ", stat.jitter);
        end_part();
    }

    void write_received(const xqmedia_stream_info &stream, const xqmedia_rtcp_stream_stat &rx,
                        std::chrono::milliseconds elapsed)
    {
        // From here to the jitter row nothing ends a part, so the receive block appears whole or
        // not at all.
        out_ << indent_ << "     RX pt=" << stream.rx_pt << ',';
        write_last_update(rx);
        write_totals(rx, elapsed);
        // The packets received leave out the lost ones, so the two together are the whole: 950
        // received and 50 lost make 1000, a loss of 5.0%. The sum is made in 64 bits so that it
        // cannot wrap.
        const std::uint64_t expected = std::uint64_t{rx.packets} + rx.lost;
        out_.printf("%s        pkt loss=%u (%3.1f%%), discrd=%u (%3.1f%%), dup=%u (%2.1f%%), reord=%u (%3.1f%%)\n",
                    indent_, rx.lost, percent(rx.lost, expected), rx.discarded, percent(rx.discarded, expected),
                    rx.duplicates, percent(rx.duplicates, expected), rx.reordered, percent(rx.reordered, expected));
        write_loss_period_and_jitter(rx, "\n");
    }

    void write_sent(const xqmedia_stream_info &stream, const xqmedia_rtcp_stream_stat &tx,
                    std::chrono::milliseconds elapsed)
    {
        // The packet time is the frames per packet times the length of a frame: 2 frames of 10 ms
        // give ptime=20.
        out_ << indent_ << "     TX pt=" << stream.tx_pt
             << ", ptime=" << stream.param->setting.frames_per_packet * stream.param->info.frame_time_ms << ',';
        write_last_update(tx);
        write_totals(tx, elapsed);
        // Here the lost packets are among those sent, so the sent ones alone are the whole: 50
        // lost of 1000 are 5.0%.
        out_.printf("%s        pkt loss=%u (%3.1f%%), dup=%u (%3.1f%%), reorder=%u (%3.1f%%)\n", indent_, tx.lost,
                    percent(tx.lost, tx.packets), tx.duplicates, percent(tx.duplicates, tx.packets), tx.reordered,
                    percent(tx.reordered, tx.packets));
        write_loss_period_and_jitter(tx, " \n");
    }

    void write_statistics(const xqmedia_stream_info &stream, const xqmedia_rtcp_stat &stat)
    {
        // At least 1 ms, since write_totals divides by it.
        const auto elapsed = std::max((xq_time_get_local() - stat.start).duration(), 1ms);
        write_received(stream, stat.rx, elapsed);
        write_sent(stream, stat.tx, elapsed);
        write_series("     RTT msec      ", stat.rtt);
        end_part();
    }

    xq::text_writer out_;
    const char *indent_;
    std::size_t whole_size_ = 0;
};

} // namespace

xq_status xqsua_call_dump(xqsua_call_id id, bool with_media, std::span<char> buffer, const char *indent)
{
    if (buffer.empty())
        return XQ_EINVAL;
    // The buffer holds an empty string even when no call is found and the report is never begun.
    buffer[0] = '\0';

    return with_call("xqsua_call_dump()", id, [&](const xqsua_call &call) {
        report text{buffer, indent ? indent : ""};
        text.write_header(call);
        text.write_times(call.times);
        if (with_media)
            for (const xqsua_call_media &line : call.media.active())
                text.write_line(line);
        // What has been written of a part that did not fit is cut off here. A shortened report
        // still returns success.
        buffer[text.size()] = '\0';
        return XQ_SUCCESS;
    });
}
