// lumarca run --estimate on small programs whose clocks are counted here by
// hand from the 80386's and the 80486's published figures: what a transfer
// adds on the 80386 (the next instruction's components), a branch taken and
// not, a repeated string instruction, a port access's bus cycle, the
// 386SX's second bus cycle for a double word, the 80486's clock for each
// prefix.
#include "support/files.hpp"
#include "support/programs.hpp"
#include "tools/bmp_writer.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

bool emulator_built()
{
#ifdef LUMARCA_RUNS_DOS
    return true;
#else
    return false;
#endif
}

struct EstimateCase {
    const char* what;
    std::vector<std::uint8_t> program;  // a .com, loaded at 0100h
    const char* processor;
    std::string line;  // after "lumarca: run: test.com: "
};

// Every program ends with mov ax,4C00h (2 clocks on the 80386, 1 on the
// 80486) and int 21h (37 and 30; the end, so no transfer follows).
const std::vector<std::uint8_t> END = {0xB8, 0x00, 0x4C, 0xCD, 0x21};

std::vector<std::uint8_t> ending(std::vector<std::uint8_t> program)
{
    program.insert(program.end(), END.begin(), END.end());
    return program;
}

// mov cx,3; dec cx; jnz back to the dec: taken twice, then not.
const std::vector<std::uint8_t> LOOP = ending({0xB9, 0x03, 0x00, 0x49, 0x75, 0xFD});
// mov al,5; out 0D0h,al (the board's); mov eax,[0200h] (66h A1h: a double
// word from memory).
const std::vector<std::uint8_t> ACCESSES = ending({0xB0, 0x05, 0xE6, 0xD0, 0x66, 0xA1, 0x00, 0x02});
// call 0108h; then the end at 0103h; at 0108h: mov cx,2; rep stosw; ret.
const std::vector<std::uint8_t> CALL = {
    0xE8, 0x05, 0x00, 0xB8, 0x00, 0x4C, 0xCD, 0x21, 0xB9, 0x02, 0x00, 0xF3, 0xAB, 0xC3};

TEST(DosEstimate, GivesTheClocksCountedByHand)
{
    if (!emulator_built()) {
        GTEST_SKIP() << "lumarca run is not built here (scripts/deps installs libunicorn-dev)";
    }
    const std::vector<EstimateCase> cases = {
        // 2 + 37 = 39 clocks, 2.4 us.
        {"the end alone",
         END,
         "386dx-16",
         "on a 386DX at 16 MHz: 2 instructions, 39 clocks with 0 board accesses at 1 us, 0.000002 s"},
        // 1 + 30 = 31 clocks, 0.94 us.
        {"the end alone on a 486",
         END,
         "486dx-33",
         "on a 486DX at 33 MHz: 2 instructions, 31 clocks with 0 board accesses at 1 us, 0.000001 s"},
        // mov 2, dec 3 x 2, jnz taken twice at 7 + 1 (the dec, one
        // component), not taken once at 3, the end 39: 66 clocks.
        {"a branch taken and not",
         LOOP,
         "386dx-16",
         "on a 386DX at 16 MHz: 9 instructions, 66 clocks with 0 board accesses at 1 us, 0.000004 s"},
        // mov 1, dec 1 x 3, jnz 3 x 2 taken and 1 not, the end 31: 42.
        {"a branch taken and not on a 486",
         LOOP,
         "486dx-33",
         "on a 486DX at 33 MHz: 9 instructions, 42 clocks with 0 board accesses at 1 us, 0.000001 s"},
        // mov 2, out 10, mov from memory 4, the end 39: 55, and the
        // access's 1 us, 16 clocks: 71.
        {"a board access",
         ACCESSES,
         "386dx-16",
         "on a 386DX at 16 MHz: 5 instructions, 71 clocks with 1 board accesses at 1 us, 0.000004 s"},
        // The same and the double word's second bus cycle, 2 clocks: 73.
        {"a board access and a double word on a 386SX",
         ACCESSES,
         "386sx-16",
         "on a 386SX at 16 MHz: 5 instructions, 73 clocks with 1 board accesses at 1 us, 0.000005 s"},
        // mov 1, out 16, the prefix 1 and the mov 1, the end 31: 50, and
        // the access's 33 clocks: 83.
        {"a board access on a 486",
         ACCESSES,
         "486dx-33",
         "on a 486DX at 33 MHz: 5 instructions, 83 clocks with 1 board accesses at 1 us, 0.000003 s"},
        // call 7 + 2 (mov cx,imm: opcode and data), mov 2, rep stosw 5 + 5
        // x 2, ret 10 + 2 (mov ax,imm), the end 39: 77. The repeated
        // instruction is counted once a repetition and once more where it
        // ends: 8 instructions.
        {"a call, a repeated store and the return",
         CALL,
         "386dx-16",
         "on a 386DX at 16 MHz: 8 instructions, 77 clocks with 0 board accesses at 1 us, 0.000005 s"},
        // call 3, mov 1, rep stosw 7 + 4 x 2 and its prefix 1, ret 5, the
        // end 31: 56.
        {"a call, a repeated store and the return on a 486",
         CALL,
         "486dx-33",
         "on a 486DX at 33 MHz: 8 instructions, 56 clocks with 0 board accesses at 1 us, 0.000002 s"},
        // mov ah,30h 2, int 21h 37 (DOS's version: an interrupt's figure
        // is whole, with no refetch after it), the end 39: 78.
        {"an interrupt on the way",
         ending({0xB4, 0x30, 0xCD, 0x21}),
         "386dx-16",
         "on a 386DX at 16 MHz: 4 instructions, 78 clocks with 0 board accesses at 1 us, 0.000005 s"},
        // fld1 (D9h E8h), which the table leaves out: 10 clocks, and the
        // end 39.
        {"an instruction not in the table",
         ending({0xD9, 0xE8}),
         "386dx-16",
         "on a 386DX at 16 MHz: 3 instructions, 49 clocks with 0 board accesses at 1 us, 0.000003 s (1 "
         "instruction not in the clock table, taken as 10 clocks each)"},
    };
    for (const EstimateCase& test : cases) {
        SCOPED_TRACE(test.what);
        ScratchDirectory directory;
        directory.write("test.com", test.program);
        const ProcessResult result = run_lumarca(
            directory, {"--board", directory.file("run.board"), "run", "--estimate", test.processor, "test.com"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "lumarca: run: test.com: " + test.line + "\n");
    }
}

// A processor not in the table is refused, naming those that are.
TEST(DosEstimate, RefusesAProcessorItDoesNotKnow)
{
    ScratchDirectory directory;
    directory.write("test.com", END);
    const ProcessResult result = run_lumarca(directory, {"run", "--estimate", "286-12", "test.com"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1),
              "lumarca: --estimate: expected 386sx-16, 386sx-20, 386dx-16, 386dx-20, 386dx-25, 486sx-25, 486dx-33 "
              "or 486dx2-66, got 286-12\n");
}

}  // namespace

namespace {

// kelvo.exe meets no instruction the clock table leaves out, in any of its
// row passes, the tiles, the chart, the listing or the run-length rows:
// its estimate is the table's throughout.
TEST(DosEstimate, FindsEveryInstructionOfKelvoInTheTable)
{
#ifdef KELVO_EXE
    const std::string program = KELVO_EXE;
#else
    const std::string program;
#endif
    if (program.empty() || !emulator_built()) {
        GTEST_SKIP() << "kelvo.exe or lumarca run is not built here (scripts/deps installs g++-multilib and "
                        "libunicorn-dev)";
    }
    ScratchDirectory directory;
    for (const char* name : {"checker1.bmp", "bars4.bmp", "glow8os2.bmp", "ramp8.bmp", "wheel24.bmp"}) {
        std::filesystem::copy_file(SAMPLES + "/" + name, directory.file(name));
    }
    // Bit fields of 16 and 32 bits, and rows of RLE8.
    const auto rows_of = [](int width, int height, int bytes_per_pixel) {
        std::vector<std::vector<std::uint8_t>> rows;
        for (int y = 0; y < height; ++y) {
            std::vector<std::uint8_t> row(static_cast<std::size_t>(width * bytes_per_pixel));
            for (std::size_t x = 0; x < row.size(); ++x) {
                row[x] = static_cast<std::uint8_t>((x * 7 + static_cast<std::size_t>(y) * 13) / (x < 20 ? 8 : 1));
            }
            rows.push_back(row);
        }
        return rows;
    };
    BmpImage fields16{.width = 40, .height = 20, .bit_count = 16, .compression = 3};
    fields16.bit_fields = {0xF800, 0x07E0, 0x001F};
    fields16.rows = rows_of(40, 20, 2);
    directory.write("fields16.bmp", encode_bmp(fields16));
    BmpImage fields32{.width = 40, .height = 20, .bit_count = 32, .compression = 3};
    fields32.bit_fields = {0x0000FF00, 0x00FF0000, 0xFF000000};
    fields32.rows = rows_of(40, 20, 4);
    directory.write("fields32.bmp", encode_bmp(fields32));
    BmpImage rle8{.width = 40, .height = 20, .bit_count = 8, .compression = 1};
    for (int i = 0; i < 256; ++i) {
        rle8.palette.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), 0, 0});
    }
    rle8.pixel_data = encode_rle8(rows_of(40, 20, 1));
    directory.write("rle8.bmp", encode_bmp(rle8));
    const std::vector<std::vector<std::string>> runs = {
        {"fields16.bmp"},
        {"-s", "fields32.bmp"},
        {"rle8.bmp"},
        {"wheel24.bmp"},
        {"-h", "wheel24.bmp"},
        {"-s", "wheel24.bmp"},
        {"-t", "-b", "bars4.bmp"},
        {"checker1.bmp"},
        {"-c", "glow8os2.bmp"},
        {"-m", "ramp8.bmp"},
        {"-i", "-x", "ramp8.bmp", "37"},
        {"-?"},
    };
    for (const std::vector<std::string>& arguments : runs) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        std::vector<std::string> command{
            "--board", directory.file("run.board"), "run", "--estimate", "386dx-16", program};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const ProcessResult result = run_lumarca(directory, command);
        const std::size_t line = result.err.rfind("lumarca: run: ");
        ASSERT_NE(line, std::string::npos) << result.err;
        const std::string estimate = result.err.substr(line);
        EXPECT_EQ(estimate.find("not in the clock table"), std::string::npos) << estimate;
        EXPECT_EQ(estimate.substr(estimate.size() - 3), " s\n") << estimate;
    }
}

}  // namespace
