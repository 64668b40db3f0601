// Dropping RTP packets on purpose, to hear how a bad network sounds. Any thread may call.
#pragma once

#include <xq/log.hpp>
#include <xq/random.hpp>
#include <xqmedia/types.hpp>

#include <atomic>

namespace xqmedia {

// Keeps one loss rate per direction and makes an independent random draw for each packet, so
// losses are scattered rather than in bursts. The rates are atomic, so a change needs no lock
// against the threads that carry packets, and takes effect from the next packet.
class loss_simulator {
public:
    void set(xqmedia_dir direction, unsigned percent)
    {
        // The direction is a bit mask: one call may set both rates, and a direction it leaves out
        // keeps its own.
        if (direction & XQMEDIA_DIR_ENCODING)
            tx_percent_ = percent;
        if (direction & XQMEDIA_DIR_DECODING)
            rx_percent_ = percent;
    }

    bool drops_sent(const char *log_sender) const { return drops(tx_percent_, "TX", log_sender); }
    bool drops_received(const char *log_sender) const { return drops(rx_percent_, "RX", log_sender); }

private:
    static bool drops(unsigned percent, const char *direction, const char *log_sender)
    {
        // Zero is tested first, as a draw of 0 would otherwise drop packets with the simulation
        // off.
        if (percent == 0 || percent < static_cast<unsigned>(xq_rand() % 100))
            return false;
        XQ_LOG(5, log_sender, "%s RTP packet dropped because of pkt lost simulation", direction);
        return true;
    }

    std::atomic<unsigned> tx_percent_ = 0;
    std::atomic<unsigned> rx_percent_ = 0;
};

} // namespace xqmedia
