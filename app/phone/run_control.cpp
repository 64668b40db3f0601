#include <app/phone/run_control.hpp>

xq::platform::wake_signal &app::interruption()
{
    static xq::platform::wake_signal signal;
    return signal;
}
