// The life of the process: the phone is set up, run and destroyed, and again for as long as a restart is asked for.
#pragma once

/// The exit code: 0 after a normal quit, --help or --version; 1 after a failed start or a termination signal.
int app_main_loop(int argc, char *argv[]);
