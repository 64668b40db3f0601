#include <xq/runtime.hpp>

#include <xq/exception.hpp>
#include <xq/host_lookup.hpp>
#include <xq/ioqueue.hpp>
#include <xq/log.hpp>
#include <xq/sys_info.hpp>

#include <bit>

namespace {

constexpr const char *log_sender = "config";

#ifdef NDEBUG
constexpr bool debug_build = false;
#else
constexpr bool debug_build = true;
#endif

void dump(const char *name, const char *value)
{
    XQ_LOG(3, log_sender, " %-26s: %s", name, value);
}

void dump(const char *name, int value)
{
    XQ_LOG(3, log_sender, " %-26s: %d", name, value);
}

} // namespace

void xq_config_dump()
{
    const xq_sys_info &host = *xq_sys_info_get();

    XQ_LOG(3, log_sender, "XQLIB, the base runtime of xqsua");
    XQ_LOG(3, log_sender, "Dumping configurations:");
    dump("XQ_VERSION", xq_version_get());
    dump("XQ_M_NAME", host.machine.data());
    dump("XQ_HAS_PENTIUM", host.machine == "x86_64");
    dump("XQ_OS_NAME", host.os_name.data());
    XQ_LOG(3, log_sender, " XQ_CC_NAME/VER_(1,2,3)    : %s-%u.%u.%u", host.compiler_name.data(),
           host.compiler_version >> 24, host.compiler_version >> 16 & 0xff, host.compiler_version >> 8 & 0xff);
    dump("XQ_IS_(BIG/LITTLE)_ENDIAN", std::endian::native == std::endian::big ? "big-endian" : "little-endian");
    dump("XQ_HAS_INT64", true);
    dump("XQ_HAS_FLOATING_POINT", true);
    dump("XQ_DEBUG", debug_build);
    dump("XQ_FUNCTIONS_ARE_INLINED", true);
    dump("XQ_LOG_MAX_LEVEL", XQ_LOG_MAX_LEVEL);
    dump("XQ_LOG_MAX_SIZE", XQ_LOG_MAX_SIZE);
    dump("XQ_LOG_USE_STACK_BUFFER", true);
    dump("XQ_POOL_DEBUG", false);
    dump("XQ_HAS_POOL_ALT_API", false);
    dump("XQ_HAS_TCP", true);
    dump("XQ_MAX_HOSTNAME", XQ_MAX_HOSTNAME);
    dump("ioqueue type", xq_ioqueue_name());
    dump("XQ_IOQUEUE_MAX_HANDLES", XQ_IOQUEUE_MAX_HANDLES);
    dump("XQ_IOQUEUE_HAS_SAFE_UNREG", true);
    dump("XQ_HAS_THREADS", true);
    dump("XQ_HAS_SEMAPHORE", true);
    dump("XQ_HAS_EVENT_OBJ", false);
    dump("XQ_ENABLE_EXTRA_CHECK", true);
    dump("XQ_HAS_EXCEPTION_NAMES", true);
    dump("XQ_MAX_EXCEPTION_ID", XQ_MAX_EXCEPTION_ID);
    dump("XQ_EXCEPTION_USE_WIN32_SEH", false);
    dump("XQ_TIMESTAMP_USE_RDTSC:", false);
    dump("XQ_OS_HAS_CHECK_STACK", true);
    dump("XQ_HAS_HIGH_RES_TIMER", true);
}
