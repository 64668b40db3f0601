/*
 * Runs app_main_loop through xq_run_app and returns what that gives.
 */
#include <app/lifecycle/main_loop.hpp>
#include <xq/runtime.hpp>

int main(int argc, char *argv[])
{
    return xq_run_app(app_main_loop, argc, argv);
}
