/*
 * Reads and writes the optional settings of a stream by capability. One table ties each capability
 * to its text and, where it has one, to the int member holding its value. The public accessors
 * look up that member pointer and hand it to two templates, which do the checks and keep `flags`
 * in step with the fields. The int and format overloads differ just in the lookup.
 */
#include <audiodev/param.hpp>

#include <audiodev/errors.hpp>

namespace {

using number_field = int xqmedia_aud_param::*;
using format_field = xqmedia_format xqmedia_aud_param::*;

// `number` stays null for a capability that the int accessors refuse; get_field and set_field turn
// that null into XQMEDIA_EAUD_INVCAP.
struct capability {
    xqmedia_aud_dev_cap cap;
    xqmedia_aud_dev_cap_text text;
    number_field number = nullptr;
};

constexpr capability capabilities[] = {
    {XQMEDIA_AUD_DEV_CAP_EXT_FORMAT, {"ext-fmt", "Extended/non-PCM format"}},
    {XQMEDIA_AUD_DEV_CAP_INPUT_LATENCY,
     {"latency-in", "Input latency/buffer size setting"},
     &xqmedia_aud_param::input_latency_ms},
    {XQMEDIA_AUD_DEV_CAP_OUTPUT_LATENCY,
     {"latency-out", "Output latency/buffer size setting"},
     &xqmedia_aud_param::output_latency_ms},
    {XQMEDIA_AUD_DEV_CAP_INPUT_VOLUME, {"vol-in", "Input volume setting"}, &xqmedia_aud_param::input_vol},
    {XQMEDIA_AUD_DEV_CAP_OUTPUT_VOLUME, {"vol-out", "Output volume setting"}, &xqmedia_aud_param::output_vol},
    {XQMEDIA_AUD_DEV_CAP_INPUT_METER, {"meter-in", "Input meter"}},
    {XQMEDIA_AUD_DEV_CAP_OUTPUT_METER, {"meter-out", "Output meter"}},
    {XQMEDIA_AUD_DEV_CAP_INPUT_ROUTE, {"route-in", "Input routing"}, &xqmedia_aud_param::input_route},
    {XQMEDIA_AUD_DEV_CAP_OUTPUT_ROUTE, {"route-out", "Output routing"}, &xqmedia_aud_param::output_route},
    {XQMEDIA_AUD_DEV_CAP_EC, {"aec", "Accoustic echo cancellation"}, &xqmedia_aud_param::ec_enabled},
    {XQMEDIA_AUD_DEV_CAP_EC_TAIL, {"aec-tail", "Tail length setting for AEC"}, &xqmedia_aud_param::ec_tail_ms},
    {XQMEDIA_AUD_DEV_CAP_VAD, {"vad", "Voice activity detection"}},
    {XQMEDIA_AUD_DEV_CAP_CNG, {"cng", "Comfort noise generation"}, &xqmedia_aud_param::cng_enabled},
    {XQMEDIA_AUD_DEV_CAP_PLC, {"plg", "Packet loss concealment"}, &xqmedia_aud_param::plc_enabled},
};

const capability *find_capability(xqmedia_aud_dev_cap cap)
{
    // Compares whole values, not bits: input and output latency combined make 2 | 4 = 6, which
    // equals no row and gives null.
    for (const capability &row : capabilities)
        if (row.cap == cap)
            return &row;
    return nullptr;
}

number_field number_of(xqmedia_aud_dev_cap cap)
{
    const capability *row = find_capability(cap);
    return row ? row->number : nullptr;
}

// The format is looked up apart from the table because its member has another type than `number`.
format_field format_of(xqmedia_aud_dev_cap cap)
{
    return cap == XQMEDIA_AUD_DEV_CAP_EXT_FORMAT ? &xqmedia_aud_param::ext_format : nullptr;
}

template <class Value>
xq_status get_field(xqmedia_aud_param *param, xqmedia_aud_dev_cap cap, Value xqmedia_aud_param::*field, Value *value)
{
    if (!param || !value)
        return XQ_EINVAL;
    if (!field)
        return XQMEDIA_EAUD_INVCAP;
    // `*value` is left untouched on this path, so a caller has to look at the status before using
    // it.
    if (!(param->flags & cap)) {
        param->*field = {};
        return XQMEDIA_EAUD_INVCAP;
    }
    *value = param->*field;
    return XQ_SUCCESS;
}

template <class Value>
xq_status set_field(xqmedia_aud_param *param, xqmedia_aud_dev_cap cap, Value xqmedia_aud_param::*field,
                    const Value &value)
{
    if (!param)
        return XQ_EINVAL;
    if (!field)
        return XQMEDIA_EAUD_INVCAP;
    param->*field = value;
    // Without the flag the next get_cap would clear the field again. Setting the output volume to
    // 80 stores 80 in output_vol and adds 16 to `flags`.
    param->flags |= cap;
    return XQ_SUCCESS;
}

} // namespace

const xqmedia_aud_dev_cap_text *xqmedia_aud_dev_cap_name(xqmedia_aud_dev_cap cap)
{
    const capability *row = find_capability(cap);
    return row ? &row->text : nullptr;
}

xq_status xqmedia_aud_param_get_cap(xqmedia_aud_param *param, xqmedia_aud_dev_cap cap, int *value)
{
    return get_field(param, cap, number_of(cap), value);
}

xq_status xqmedia_aud_param_get_cap(xqmedia_aud_param *param, xqmedia_aud_dev_cap cap, xqmedia_format *value)
{
    return get_field(param, cap, format_of(cap), value);
}

xq_status xqmedia_aud_param_set_cap(xqmedia_aud_param *param, xqmedia_aud_dev_cap cap, int value)
{
    return set_field(param, cap, number_of(cap), value);
}

xq_status xqmedia_aud_param_set_cap(xqmedia_aud_param *param, xqmedia_aud_dev_cap cap, const xqmedia_format &value)
{
    return set_field(param, cap, format_of(cap), value);
}
