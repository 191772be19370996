// The web platform's calls into the page, which index.html's script
// defines on the module it makes for each run (web/page/kelvo-page.js).
#include "web/page.hpp"

#include <emscripten.h>

namespace {

EM_JS(void, js_write, (int stream, const char* bytes, std::size_t length),
      { Module["kelvoWrite"](stream, HEAPU8.slice(bytes, bytes + length)); });
EM_JS(void, js_show_frame, (const std::uint8_t* frame), { Module["kelvoShowFrame"](HEAPU8, frame); });
EM_JS(int, js_break_asked, (), { return Module["kelvoBreakAsked"]() ? 1 : 0; });
EM_JS(void, js_run_ended,
      (int status, const void* board, std::size_t board_size, const char* trace, std::size_t trace_size), {
          Module["kelvoRunEnded"](
              status, HEAPU8.slice(board, board + board_size), HEAPU8.slice(trace, trace + trace_size));
      });

}  // namespace

void page_write(int stream, const char* bytes, std::size_t length) { js_write(stream, bytes, length); }

double page_now_ms() { return emscripten_get_now(); }

void page_pause(const std::uint8_t* frame, int ms)
{
    js_show_frame(frame);
    emscripten_sleep(static_cast<unsigned>(ms));
}

bool page_break_asked() { return js_break_asked() != 0; }

void page_run_ended(int status, const void* board, std::size_t board_size, const char* trace, std::size_t trace_size)
{
    js_run_ended(status, board, board_size, trace, trace_size);
}
