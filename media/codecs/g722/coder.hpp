// The coder of ITU-T G.722 at 64 kbit/s. A quadrature mirror filter splits each pair of 16 kHz samples into a low and a
// high band, and each band is coded by ADPCM: 6 bits for the low band and 2 for the high one, a byte for each pair.
#pragma once

#include <xqmedia/audio/frame.hpp>

#include <array>

/// What the encoder and the decoder of a band keep alike, from the codes alone. Histories start with the newest value.
struct xqmedia_g722_band {
    /// The quantiser's step size, and the logarithm from which it is adapted.
    int step_size = 0;
    int log_step_size = 0;

    /// The predictor: two poles over the reconstructed signal and six zeros over the quantised differences.
    std::array<int, 2> pole_weights{};
    std::array<int, 6> zero_weights{};
    std::array<int, 2> reconstructed{};
    std::array<int, 6> differences{};
    /// The signal as the zeros alone would have reconstructed it.
    std::array<int, 2> partially_reconstructed{};

    /// The prediction of the next sample, and the zeros' share of it.
    int estimate = 0;
    int zero_estimate = 0;
};

/// The state of one direction.
struct xqmedia_g722_coder {
    xqmedia_g722_band low;
    xqmedia_g722_band high;
    /// The mirror filter's delay line, the newest value last.
    std::array<int, 24> delay_line{};
};

xq_status xqmedia_g722_enc_init(xqmedia_g722_coder *encoder);
xq_status xqmedia_g722_dec_init(xqmedia_g722_coder *decoder);

/// Makes half as many bytes as there are samples. XQ_EINVAL for none or an odd number, XQ_ETOOSMALL for too little
/// room.
xq_status xqmedia_g722_enc_encode(xqmedia_g722_coder *encoder, xqmedia::samples input, xq::mutable_bytes output);

/// Makes twice as many samples as there are bytes. XQ_EINVAL for none, XQ_ETOOSMALL for too little room.
xq_status xqmedia_g722_dec_decode(xqmedia_g722_coder *decoder, xq::bytes input, xqmedia::mutable_samples output);
