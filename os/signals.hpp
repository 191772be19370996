// Signals held while work that must be whole is done, ending signals
// caught, and a signal's default action restored for the end by it.
#pragma once

#include <csignal>

// The asynchronous signals that end a run: the break key, and the requests
// to stop of kill, a closed terminal and the quit key.
constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

inline sigset_t ending_signal_set()
{
    sigset_t ending;
    sigemptyset(&ending);
    for (int signal_number : ENDING_SIGNALS) {
        sigaddset(&ending, signal_number);
    }
    return ending;
}

// Every signal that can be held, so that a change begun is finished or
// undone whatever is sent meanwhile, handled or not (SIGUSR1, SIGALRM).
// Only SIGKILL and SIGSTOP pass.
inline sigset_t maskable_signal_set()
{
    sigset_t all;
    sigfillset(&all);
    return all;
}

// While one lives, the signals of its set wait, so that work begun is
// finished.
class SignalsHeld {
public:
    explicit SignalsHeld(const sigset_t& signals) { sigprocmask(SIG_BLOCK, &signals, &previous_); }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_;
};

// Sets handler for an ending signal, run one at a time (the other ending
// signals held while it runs), with flags (SA_RESTART for a handler that may
// return into a read). A signal ignored when the program started stays
// ignored, as the GNU coding conventions ask: a background job of a
// non-interactive shell, or one started by nohup, is not to be stopped by
// it. False only when the handler could not be set.
bool catch_ending_signal(int signal_number, void (*handler)(int), int flags);

// catch_ending_signal for each of ENDING_SIGNALS, no call restarted.
void catch_ending_signals(void (*handler)(int));

// Gives signal_number its default action back and lets it through, from
// its own handler too (where it is held until then): raised after this, it
// ends the process at its default action, so that the parent sees what
// stopped it. The raise is each program's own end (kelvo's in
// linux/system.cpp, lumarca's in tools/ending.hpp): nothing here ends a
// process.
void restore_default_action(int signal_number);
