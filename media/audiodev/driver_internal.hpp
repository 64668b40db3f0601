// What a sound driver implements. Device numbers are the driver's own here, from 0.
#pragma once

#include <audiodev/stream.hpp>

struct xqmedia_aud_dev_factory;

struct xqmedia_aud_dev_factory_op {
    xq_status (*init)(xqmedia_aud_dev_factory *factory);
    xq_status (*destroy)(xqmedia_aud_dev_factory *factory);
    unsigned (*get_dev_count)(xqmedia_aud_dev_factory *factory);
    xq_status (*get_dev_info)(xqmedia_aud_dev_factory *factory, unsigned number, xqmedia_aud_dev_info *out);
    xq_status (*default_param)(xqmedia_aud_dev_factory *factory, unsigned number, xqmedia_aud_param *out);
    xq_status (*create_stream)(xqmedia_aud_dev_factory *factory, const xqmedia_aud_param &param,
                               xqmedia_aud_rec_cb rec_cb, xqmedia_aud_play_cb play_cb, void *user_data,
                               xqmedia_aud_stream **out);
    /// Looks for devices again.
    xq_status (*refresh)(xqmedia_aud_dev_factory *factory);
};

/// A driver's own state derives from this.
struct xqmedia_aud_dev_factory {
    const xqmedia_aud_dev_factory_op *op = nullptr;
};

struct xqmedia_aud_stream_op {
    xq_status (*get_param)(xqmedia_aud_stream *stream, xqmedia_aud_param *out);
    xq_status (*get_cap)(xqmedia_aud_stream *stream, xqmedia_aud_dev_cap cap, int *value);
    xq_status (*set_cap)(xqmedia_aud_stream *stream, xqmedia_aud_dev_cap cap, int value);
    xq_status (*start)(xqmedia_aud_stream *stream);
    xq_status (*stop)(xqmedia_aud_stream *stream);
    xq_status (*destroy)(xqmedia_aud_stream *stream);
};

/// A driver's streams derive from this.
struct xqmedia_aud_stream {
    const xqmedia_aud_stream_op *op = nullptr;
    /// The global index of the driver's device 0. The layer sets it.
    xqmedia_aud_dev_index first_index = 0;
};

namespace xqmedia::audiodev {

/// A device as its driver knows it.
struct located_device {
    xqmedia_aud_dev_factory *factory = nullptr;
    xqmedia_aud_dev_index first_index = 0;
    unsigned number = 0;
};

/// Resolves the two default indexes too.
[[nodiscard]] xq_status locate(xqmedia_aud_dev_index index, located_device *out);

/// Turns a driver's device numbers in the parameters into global indexes.
void make_indexes_global(xqmedia_aud_dev_index first_index, xqmedia_aud_param *param);

} // namespace xqmedia::audiodev
