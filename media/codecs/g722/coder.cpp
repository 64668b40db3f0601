#include <codecs/g722/coder.hpp>

#include <xqmedia/audio/dsp/sample_math.hpp>

#include <algorithm>

// The arithmetic is the fixed-point one of G.722 section 6, whose block names stand in capitals in the comments. It has
// to be followed to the bit, or the two ends of a call drift apart.

namespace {

using xqmedia::saturate;

constexpr int mirror_filter[24] = {3,    -11, -11,  53,   12,  -156, 32,   362, -210, -805, 951, 3876,
                                   3876, 951, -805, -210, 362, 32,   -156, 12,  53,   -11,  -11, 3};

/// The low band's 30 magnitudes: the lower border of each but the first, and the value that stands for each.
constexpr int low_borders[29] = {35,  72,  110, 150,  190,  233,  276,  323,  370,  422,  473,  530,  587,  650, 714,
                                 786, 858, 940, 1023, 1121, 1219, 1339, 1458, 1612, 1765, 1980, 2195, 2557, 2919};
constexpr int low_values[30] = {17,  54,  91,  130, 170,  211,  254,  300,  347,  396,  447,  501,  558,  618,  682,
                                750, 822, 899, 982, 1072, 1170, 1279, 1399, 1535, 1689, 1873, 2088, 2376, 2738, 3101};

/// A quantised difference in units of the step size, and what it adds to the logarithm of the step size.
struct quantiser_level {
    int value;
    int log_step_change;
};

/// The low band adapts to the upper 4 bits of its code only, since the lower two may be given up for data.
constexpr quantiser_level low_feedback[16] = {
    {0, -60},     {-2557, 3042}, {-1612, 1198}, {-1121, 538}, {-786, 334}, {-530, 172}, {-323, 58}, {-150, -30},
    {2557, 3042}, {1612, 1198},  {1121, 538},   {786, 334},   {530, 172},  {323, 58},   {150, -30}, {0, -60},
};

constexpr quantiser_level high_levels[4] = {{-926, 798}, {-202, -214}, {926, 798}, {202, -214}};
constexpr int high_border = 564;

/// 2048 times 2 to the power of 0/32 to 31/32.
constexpr int powers_of_two[32] = {2048, 2093, 2139, 2186, 2233, 2282, 2332, 2383, 2435, 2489, 2543,
                                   2599, 2656, 2714, 2774, 2834, 2896, 2960, 3025, 3091, 3158, 3228,
                                   3298, 3371, 3444, 3520, 3597, 3676, 3756, 3838, 3922, 4008};

struct step_size_range {
    int initial;
    int largest_log;
    /// Turns the logarithm's integer part into a shift.
    int shift_offset;
};

constexpr step_size_range low_steps{32, 18432, 8};
constexpr step_size_range high_steps{8, 22528, 10};

constexpr int low_code_bits = 6;

/// The product with a weight that has 15 bits of fraction.
constexpr int weighted(int value, int weight)
{
    return value * weight >> 15;
}

constexpr int in_steps(int table_value, const xqmedia_g722_band &band)
{
    return table_value * band.step_size >> 12;
}

constexpr int if_same_sign(int a, int b, int value)
{
    return (a < 0) == (b < 0) ? value : -value;
}

constexpr int magnitude_of(int value)
{
    return value < 0 ? ~value : value;
}

/// LIMIT: a band has 15 bits.
constexpr int limited(int value)
{
    return std::clamp(value, -16384, 16383);
}

template <std::size_t Length>
void push_front(std::array<int, Length> &history, int newest)
{
    std::copy_backward(history.begin(), history.end() - 1, history.end());
    history[0] = newest;
}

/// LOGSCL and SCALEL, or LOGSCH and SCALEH.
void adapt_step_size(xqmedia_g722_band &band, int log_change, const step_size_range &range)
{
    band.log_step_size = std::clamp(weighted(band.log_step_size, 32512) + log_change, 0, range.largest_log);
    const int mantissa = powers_of_two[band.log_step_size >> 6 & 31];
    const int shift = range.shift_offset - (band.log_step_size >> 11);
    band.step_size = (shift < 0 ? mantissa << -shift : mantissa >> shift) * 4;
}

/// UPPOL2 and UPPOL1. The limits keep the filter stable.
void adapt_poles(xqmedia_g722_band &band, int partial)
{
    auto &[first, second] = band.pole_weights;
    const auto &[previous, before_previous] = band.partially_reconstructed;

    const int pull = saturate(-if_same_sign(partial, previous, saturate(first * 4))) >> 7;
    second = std::clamp(weighted(second, 32512) + pull + if_same_sign(partial, before_previous, 128), -12288, 12288);

    const int limit = 15360 - second;
    first = std::clamp(weighted(first, 32640) + if_same_sign(partial, previous, 192), -limit, limit);
}

/// UPZERO.
void adapt_zeros(xqmedia_g722_band &band, int difference)
{
    const int gain = difference ? 128 : 0;
    for (std::size_t i = 0; i < band.zero_weights.size(); ++i)
        band.zero_weights[i] =
            saturate(weighted(band.zero_weights[i], 32640) + if_same_sign(difference, band.differences[i], gain));
}

/// FILTEP and FILTEZ.
template <std::size_t Length>
int filtered(const std::array<int, Length> &history, const std::array<int, Length> &weights)
{
    int sum = 0;
    for (std::size_t i = Length; i-- > 0;)
        sum = saturate(sum + weighted(saturate(2 * history[i]), weights[i]));
    return sum;
}

/// Takes in one code, as both ends do, and predicts the next sample. Returns the reconstructed one.
int advance(xqmedia_g722_band &band, quantiser_level level, const step_size_range &range)
{
    const int difference = in_steps(level.value, band);
    const int reconstructed = saturate(band.estimate + difference);
    const int partial = saturate(band.zero_estimate + difference);

    adapt_step_size(band, level.log_step_change, range);
    adapt_poles(band, partial);
    adapt_zeros(band, difference);
    push_front(band.reconstructed, reconstructed);
    push_front(band.partially_reconstructed, partial);
    push_front(band.differences, difference);

    band.zero_estimate = filtered(band.differences, band.zero_weights);
    band.estimate = saturate(band.zero_estimate + filtered(band.reconstructed, band.pole_weights));
    return reconstructed;
}

// The low band's codes: positive magnitudes count down from 61; negative ones are 63, 62 and then count down from 31.
// Codes 0 to 3 are never sent, and stand for the smallest negative magnitude.

constexpr unsigned low_code(bool negative, unsigned magnitude)
{
    return !negative ? 61 - magnitude : magnitude < 2 ? 63 - magnitude : 33 - magnitude;
}

constexpr std::array<int, 64> low_value_of_code = [] {
    std::array<int, 64> values{};
    values.fill(-low_values[0]);
    for (unsigned magnitude = 0; magnitude < std::size(low_values); ++magnitude) {
        values[low_code(false, magnitude)] = low_values[magnitude];
        values[low_code(true, magnitude)] = -low_values[magnitude];
    }
    return values;
}();

/// QUANTL.
unsigned encode_low(xqmedia_g722_band &band, int sample)
{
    const int error = saturate(sample - band.estimate);
    const int *above = std::partition_point(std::begin(low_borders), std::end(low_borders),
                                            [&](int border) { return in_steps(border, band) <= magnitude_of(error); });
    const unsigned code = low_code(error < 0, static_cast<unsigned>(above - low_borders));
    advance(band, low_feedback[code >> 2], low_steps);
    return code;
}

/// QUANTH.
unsigned encode_high(xqmedia_g722_band &band, int sample)
{
    const int error = saturate(sample - band.estimate);
    const bool small = magnitude_of(error) < in_steps(high_border, band);
    const unsigned code = (error < 0 ? 0 : 2) + small;
    advance(band, high_levels[code], high_steps);
    return code;
}

int decode_low(xqmedia_g722_band &band, unsigned code)
{
    const int sample = band.estimate + in_steps(low_value_of_code[code], band);
    advance(band, low_feedback[code >> 2], low_steps);
    return limited(sample);
}

int decode_high(xqmedia_g722_band &band, unsigned code)
{
    return limited(advance(band, high_levels[code], high_steps));
}

/// The mirror filter's two branches: over the first of each pair of values, and over the second.
struct branch_sums {
    int first = 0;
    int second = 0;
};

branch_sums run_mirror_filter(xqmedia_g722_coder &coder, int first, int second)
{
    auto &line = coder.delay_line;
    std::copy(line.begin() + 2, line.end(), line.begin());
    line[line.size() - 2] = first;
    line[line.size() - 1] = second;

    branch_sums sums;
    for (std::size_t i = 0; i < line.size(); i += 2) {
        sums.first += line[i] * mirror_filter[i];
        sums.second += line[i + 1] * mirror_filter[i + 1];
    }
    return sums;
}

xq_status start(xqmedia_g722_coder *coder)
{
    if (!coder)
        return XQ_EINVAL;
    *coder = {.low = {.step_size = low_steps.initial}, .high = {.step_size = high_steps.initial}};
    return XQ_SUCCESS;
}

} // namespace

xq_status xqmedia_g722_enc_init(xqmedia_g722_coder *encoder)
{
    return start(encoder);
}

xq_status xqmedia_g722_dec_init(xqmedia_g722_coder *decoder)
{
    return start(decoder);
}

xq_status xqmedia_g722_enc_encode(xqmedia_g722_coder *encoder, xqmedia::samples input, xq::mutable_bytes output)
{
    if (!encoder || input.empty() || input.size() % 2 != 0)
        return XQ_EINVAL;
    if (output.size() < input.size() / 2)
        return XQ_ETOOSMALL;

    for (std::size_t i = 0; i < input.size() / 2; ++i) {
        const branch_sums sums = run_mirror_filter(*encoder, input[2 * i], input[2 * i + 1]);
        const unsigned low = encode_low(encoder->low, limited((sums.second + sums.first) >> 14));
        const unsigned high = encode_high(encoder->high, limited((sums.second - sums.first) >> 14));
        output[i] = static_cast<std::uint8_t>(high << low_code_bits | low);
    }
    return XQ_SUCCESS;
}

xq_status xqmedia_g722_dec_decode(xqmedia_g722_coder *decoder, xq::bytes input, xqmedia::mutable_samples output)
{
    if (!decoder || input.empty())
        return XQ_EINVAL;
    if (output.size() < 2 * input.size())
        return XQ_ETOOSMALL;

    for (std::size_t i = 0; i < input.size(); ++i) {
        const int low = decode_low(decoder->low, input[i] & ((1 << low_code_bits) - 1));
        const int high = decode_high(decoder->high, input[i] >> low_code_bits);
        const branch_sums sums = run_mirror_filter(*decoder, low + high, low - high);
        output[2 * i] = saturate(sums.second >> 11);
        output[2 * i + 1] = saturate(sums.first >> 11);
    }
    return XQ_SUCCESS;
}
