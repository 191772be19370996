#include "support/x_display.hpp"

#include "support/process.hpp"

#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono;

Background::Background(const std::vector<std::string>& arguments,
                       const std::vector<std::pair<std::string, std::string>>& env, int* display_pipe)
{
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the test
        if (display_pipe != nullptr) {
            dup2(display_pipe[1], 3);
        }
        become(arguments, env, "");
    }
}

Background::~Background()
{
    if (pid_ > 0 && !ended_) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

void Background::send(int signal_number) const { kill(pid_, signal_number); }

int Background::wait_end(milliseconds timeout)
{
    const auto deadline = steady_clock::now() + timeout;
    while (steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            ended_ = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
    return -1;
}

VirtualDisplay::VirtualDisplay()
{
    int display_pipe[2];
    if (pipe(display_pipe) != 0) {
        return;
    }
    server_ = new Background(
        {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, {}, display_pipe);
    close(display_pipe[1]);
    char number[16] = {};
    const ssize_t got = read(display_pipe[0], number, sizeof number - 1);
    close(display_pipe[0]);
    if (got <= 0) {
        return;
    }
    name_ = ":" + std::string(number, std::strcspn(number, "\n"));
    display_ = XOpenDisplay(name_.c_str());
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    if (display_ != nullptr) {
        // Every window made on the screen, shown or hidden, is told of.
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        XFlush(display_);
    }
}

VirtualDisplay::~VirtualDisplay()
{
    if (display_ != nullptr) {
        XCloseDisplay(display_);
    }
    delete server_;
}

bool wait_for_x_change(Display* display, steady_clock::time_point deadline, int also_ready)
{
    XFlush(display);
    while (XPending(display) == 0) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd ready[2] = {{ConnectionNumber(display), POLLIN, 0}, {also_ready, POLLIN, 0}};
        const int count = poll(ready, also_ready >= 0 ? 2 : 1, static_cast<int>(left));
        if (count > 0 && (ready[1].revents & POLLIN) != 0) {
            return true;
        }
    }
    // Each window made is asked for the changes of its title too; what it
    // had before it was asked, the caller finds as it looks again.
    while (XPending(display) != 0) {
        XEvent event{};
        XNextEvent(display, &event);
        if (event.type == CreateNotify) {
            XSelectInput(display, event.xcreatewindow.window, PropertyChangeMask);
        }
    }
    return true;
}

Window find_window(Display* display, const std::string& prefix, std::string& title)
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    Window found = 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable) {
            continue;
        }
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
            if (std::string(name).rfind(prefix, 0) == 0) {
                found = children[i];
                title = name;
            }
            XFree(name);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

void press_key(Display* display, Window window, KeySym key)
{
    XKeyEvent event{};
    event.type = KeyPress;
    event.display = display;
    event.window = window;
    event.root = DefaultRootWindow(display);
    event.keycode = XKeysymToKeycode(display, key);
    event.same_screen = True;
    XSendEvent(display, window, True, KeyPressMask, reinterpret_cast<XEvent*>(&event));
    event.type = KeyRelease;
    XSendEvent(display, window, True, KeyReleaseMask, reinterpret_cast<XEvent*>(&event));
    XFlush(display);
}
