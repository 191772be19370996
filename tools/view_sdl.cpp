#include "tools/view.hpp"

#include <SDL.h>
#include <cstdio>
#include <string>

namespace {

constexpr Uint32 REFRESH_MS = 33;  // about 30 pictures a second

std::string title_of(const char* path, unsigned mode) { return "lumarca: mode " + std::to_string(mode) + " - " + path; }

int fail(const char* what)
{
    std::fprintf(stderr, "lumarca: view: %s: %s\n", what, SDL_GetError());
    SDL_Quit();
    return 1;
}

} // namespace

int view_board(const char* path, const BoardState& state, int scale)
{
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "lumarca: view: cannot open a window: %s\n", SDL_GetError());
        return 1;
    }
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    unsigned mode = state.mode;
    SDL_Window* window = SDL_CreateWindow(title_of(path, mode).c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                          BOARD_FRAME_WIDTH * scale, BOARD_FRAME_HEIGHT * scale, 0);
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
    SDL_Texture* frame = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING,
                                           BOARD_FRAME_WIDTH, BOARD_FRAME_HEIGHT);
    if (frame == nullptr) {
        return fail("cannot make the frame's texture");
    }
    std::uint64_t seen_accesses = ~std::uint64_t{0};
    bool stale = true;
    for (bool open = true; open;) {
        // The frame is read while kelvo may be drawing it: a picture that
        // is half new is what the board's own display would show too. A
        // board that took no write since the last look has not changed.
        const std::uint64_t accesses = state.byte_writes + state.word_writes;
        if (accesses != seen_accesses) {
            seen_accesses = accesses;
            SDL_UpdateTexture(frame, nullptr, state.frame, BOARD_FRAME_WIDTH * 3);
            stale = true;
        }
        if (stale) {
            SDL_RenderCopy(renderer, frame, nullptr, nullptr);
            SDL_RenderPresent(renderer);
            stale = false;
        }
        if (state.mode != mode) {
            mode = state.mode;
            SDL_SetWindowTitle(window, title_of(path, mode).c_str());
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
    return 0;
}
