// An X server of the test's own (Xvfb), the programs it shows, and the
// windows on it.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>
// After gtest in a test: Xlib's macros would clash with its names.
#include <X11/Xlib.h>

// A program left running in the background until the end of its scope,
// where it is sent SIGTERM if it still runs.
class Background {
public:
    Background(const std::vector<std::string>& arguments, const std::vector<std::pair<std::string, std::string>>& env,
               int* display_pipe = nullptr);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    void send(int signal_number) const;
    // Waits for the program's end; its status, or -1 when it is still
    // running after timeout.
    int wait_end(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    bool ended_ = false;
};

// Xvfb on a display number it picks itself, connected to; windows that
// come and go while they are looked at are no error.
class VirtualDisplay {
public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    // Null where Xvfb is not installed.
    Display* display() const { return display_; }
    const std::string& name() const { return name_; }

private:
    Background* server_ = nullptr;
    Display* display_ = nullptr;
    std::string name_;
};

// Waits for what the server tells of its windows: one made, shown,
// hidden or gone, or a title changed; or for also_ready (a descriptor,
// -1 for none) to be readable. The deadline is a failure bound only: false
// once it has passed with nothing come.
bool wait_for_x_change(Display* display, std::chrono::steady_clock::time_point deadline, int also_ready = -1);

// The shown top-level window whose title starts with prefix, or 0.
Window find_window(Display* display, const std::string& prefix, std::string& title);

void press_key(Display* display, Window window, KeySym key);
