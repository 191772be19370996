// How lumarca ends by a signal: as a shell expects to see it, from the
// signal's own handler too, as kelvo does.
#pragma once

#include "os/signals.hpp"

#include <csignal>
#include <unistd.h>

[[noreturn]] inline void end_by_signal(int signal_number)
{
    restore_default_action(signal_number);
    std::raise(signal_number);
    // A default that does not end the process ends it as a shell reports a
    // death by the signal.
    _exit(128 + signal_number);
}
