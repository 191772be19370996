#include "tools/view.hpp"

#include "os/signals.hpp"
#include "tools/ending.hpp"

#include <SDL.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr Uint32 REFRESH_MS = 33;  // about 30 pictures a second

std::string title_of(const char* path, const BoardWatch& watch)
{
    if (!watch.present()) {
        return "lumarca: no board - " + std::string(path);
    }
    return "lumarca: mode " + std::to_string(watch.state().mode) + " - " + path;
}

int fail(const char* what)
{
    std::fprintf(stderr, "lumarca: view: %s: %s\n", what, SDL_GetError());
    SDL_Quit();
    return 1;
}

bool is_set(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

// SDL falls back to drivers that draw nowhere when no display answers; a
// viewer there would run forever showing nothing. They stay available to
// whoever asks for them by name.
bool draws_nowhere(std::string_view driver) { return driver == "offscreen" || driver == "dummy"; }

}  // namespace

namespace {

volatile std::sig_atomic_t ending_signal = 0;
void on_ending_signal(int signal_number) { ending_signal = signal_number; }

}  // namespace

int view_board(BoardWatch& watch, const char* path, int scale)
{
    const bool driver_chosen = is_set("SDL_VIDEODRIVER");
    if (!driver_chosen && !is_set("DISPLAY") && !is_set("WAYLAND_DISPLAY")) {
        std::fputs("lumarca: view: no display to open a window on (neither DISPLAY nor WAYLAND_DISPLAY is set)\n",
                   stderr);
        return 1;
    }
    // The display the environment names, and no other: a failed X display
    // must not send SDL on to Wayland, whose library prints its own errors.
    if (!driver_chosen && is_set("DISPLAY") != is_set("WAYLAND_DISPLAY")) {
        setenv("SDL_VIDEODRIVER", is_set("DISPLAY") ? "x11" : "wayland", 1);
    }
    // SDL would turn the ending signals into a closed window, and the
    // viewer would end well; they end it by the signal, as they end kelvo.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    catch_ending_signals(on_ending_signal);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "lumarca: view: cannot open a window: %s\n", SDL_GetError());
        return 1;
    }
    if (!driver_chosen && draws_nowhere(SDL_GetCurrentVideoDriver())) {
        std::fputs("lumarca: view: cannot open the display\n", stderr);
        SDL_Quit();
        return 1;
    }
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    // Hidden until the renderer is made: making it may replace the window
    // by one that suits it, and only the final window is ever shown.
    SDL_Window* window = SDL_CreateWindow(title_of(path, watch).c_str(),
                                          SDL_WINDOWPOS_UNDEFINED,
                                          SDL_WINDOWPOS_UNDEFINED,
                                          BOARD_FRAME_WIDTH * scale,
                                          BOARD_FRAME_HEIGHT * scale,
                                          SDL_WINDOW_HIDDEN);
    if (window == nullptr) {
        return fail("cannot open a window");
    }
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
    if (renderer == nullptr) {
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    }
    if (renderer == nullptr) {
        return fail("cannot draw in the window");
    }
    SDL_Texture* frame = SDL_CreateTexture(
        renderer, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING, BOARD_FRAME_WIDTH, BOARD_FRAME_HEIGHT);
    if (frame == nullptr) {
        return fail("cannot make the frame's texture");
    }
    SDL_UpdateTexture(frame, nullptr, frame_bytes(watch.state()), BOARD_FRAME_WIDTH * 3);
    SDL_ShowWindow(window);
    std::string title = title_of(path, watch);
    bool stale = true;
    for (bool open = true; open && ending_signal == 0;) {
        // The frame is read while kelvo may be drawing it: a picture that
        // is half new is what the board's own display would show too.
        if (watch.refresh()) {
            SDL_UpdateTexture(frame, nullptr, frame_bytes(watch.state()), BOARD_FRAME_WIDTH * 3);
            if (std::string now = title_of(path, watch); now != title) {
                title = now;
                SDL_SetWindowTitle(window, title.c_str());
            }
            stale = true;
        }
        if (stale) {
            SDL_RenderCopy(renderer, frame, nullptr, nullptr);
            SDL_RenderPresent(renderer);
            stale = false;
        }
        SDL_Event event;
        if (SDL_WaitEventTimeout(&event, REFRESH_MS) != 0) {
            do {
                const bool closing_key = event.type == SDL_KEYDOWN &&
                                         (event.key.keysym.sym == SDLK_q || event.key.keysym.sym == SDLK_ESCAPE);
                if (event.type == SDL_QUIT || closing_key) {
                    open = false;
                }
                stale = stale || event.type == SDL_WINDOWEVENT;
            } while (SDL_PollEvent(&event) != 0);
        }
    }
    SDL_DestroyTexture(frame);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    if (ending_signal != 0) {
        end_by_signal(ending_signal);
    }
    return 0;
}
