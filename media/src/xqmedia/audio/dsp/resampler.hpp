// Sample-rate conversion from one frame to one frame. A resampler has no lock, and running it allocates nothing.
#pragma once

#include <xqmedia/audio/frame.hpp>

struct xq_pool;
struct xqmedia_resample;

struct xqmedia_resample_method {
    /// Filtered by libresample, rather than interpolated linearly.
    bool high_quality = true;
    bool large_filter = true;
};

/// One end of a conversion.
struct xqmedia_resample_side {
    unsigned clock_rate = 0;
    unsigned samples_per_frame = 0;
};

/// The ratio of the conversion is that of the two frame lengths, so that nothing ever piles up or runs dry, even where
/// a rate gives no whole number of samples in a frame time. Setting up the large filter takes milliseconds.
[[nodiscard]] xq_status xqmedia_resample_create(xq_pool *pool, xqmedia_resample_method method, unsigned channel_count,
                                                xqmedia_resample_side input, xqmedia_resample_side output,
                                                xqmedia_resample **out);

/// Both frames have the lengths given at creation. The output lags by half the filter's width.
void xqmedia_resample_run(xqmedia_resample *resampler, xqmedia::samples input, xqmedia::mutable_samples output);

/// Frees what libresample holds outside the pool. Does nothing for null.
void xqmedia_resample_destroy(xqmedia_resample *resampler);
