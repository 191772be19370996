#include "os/signals.hpp"

bool catch_ending_signal(int signal_number, void (*handler)(int), int flags)
{
    struct sigaction inherited {};
    if (sigaction(signal_number, nullptr, &inherited) != 0) {
        return false;
    }
    if (inherited.sa_handler == SIG_IGN) {
        return true;
    }
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = ending_signal_set();
    action.sa_flags = flags;
    return sigaction(signal_number, &action, nullptr) == 0;
}

void catch_ending_signals(void (*handler)(int))
{
    for (int signal_number : ENDING_SIGNALS) {
        catch_ending_signal(signal_number, handler, 0);
    }
}

void restore_default_action(int signal_number)
{
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    sigset_t this_signal;
    sigemptyset(&this_signal);
    sigaddset(&this_signal, signal_number);
    sigprocmask(SIG_UNBLOCK, &this_signal, nullptr);
}
