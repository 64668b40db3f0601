#include <app/actions/front.hpp>

#include <xq/log.hpp>
#include <xq/text_writer.hpp>

void app::front::print(const char *format, ...) const
{
    xq::text_buffer<XQ_LOG_MAX_SIZE> text;
    std::va_list arguments;
    va_start(arguments, format);
    text.vprintf(format, arguments);
    va_end(arguments);
    write(context, text.c_str());
}
