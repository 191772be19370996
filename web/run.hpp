// What the web platform's two halves tell each other: its system
// (web/system.cpp) takes the break button at the board's pauses, and its
// board (web/platform.cpp) hands the board and the trace over at the end.
#pragma once

// Called where the run gives the page its turn and after every sequence
// once one is due by count, with no board sequence running: a break asked
// for now or before, and not held, ends the run as kelvo's break.
void take_page_break(bool asked);
// The board and the trace to the page, as the run ends with status.
void hand_run_over(int status);
