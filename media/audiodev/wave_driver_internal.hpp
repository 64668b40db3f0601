// The wave driver, "WMME": the system's preferred device, and then each input and output of its sound cards.
#pragma once

#include <audiodev/driver_internal.hpp>

/// Null when there is no memory.
xqmedia_aud_dev_factory *xqmedia_wmme_factory_create(xq_pool_factory *pool_factory);
