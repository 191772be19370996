// What the in-process fuzz targets of a run share: a board that takes a
// budget of accesses, and exits that come back to the target instead of
// ending the process.
#pragma once

#include "board/platform.hpp"

#include <cstddef>
#include <cstdint>

// Thrown by end_process: the run ended with status.
struct RunEnded {
    int status;
};

struct BoardBudgetSpent {};

// A board that takes every access and ends the run, as a user break would,
// once it has taken enough to show the run's logic: a tiled or large
// picture would otherwise cost millions of accesses an input.
class BudgetPorts final : public PortIo, public CrtBios {
public:
    void start(std::size_t budget) { left_ = budget; }
    void out_byte(std::uint16_t, std::uint8_t) override { spend(); }
    void out_word(std::uint16_t, std::uint16_t) override { spend(); }
    // Varies, so that the blends take both of their ways.
    std::uint8_t in_byte(std::uint16_t) override { return static_cast<std::uint8_t>(spend() * 37); }
    void start_text_display() override {}
    void stop_text_display() override {}
    void start_graphics_display() override {}
    void stop_graphics_display() override {}

private:
    std::size_t spend()
    {
        if (left_ == 0) {
            throw BoardBudgetSpent{};
        }
        return --left_;
    }
    std::size_t left_ = 0;
};

// The board the targets hand to the run, in place of the platform's.
extern BudgetPorts fuzz_board;
