// The clock counts of the 80386 and the 80486 in real mode, per
// instruction form, as Intel published them (the 80386 Programmer's
// Reference Manual, 1986, chapter 17; the i486 Microprocessor Programmer's
// Reference Manual, 1990, appendix on instruction timing) and as the
// instruction-set references of the time (HelpPC 2.10, the PC Game
// Programmer's Encyclopedia's INTEL.DOC) reproduce them: no wait states,
// the instruction already in the prefetch queue, its operands aligned.
// Where Intel gives a range (a multiply, a divide), the table takes its
// top. lumarca run --estimate reads it (tools/clock_estimate.cpp).
#pragma once

#include <cstdint>

// What an instruction does to the flow, for the clocks a transfer adds
// ("+m" in Intel's tables: the components of the next instruction, which
// the 80386 fetches and decodes again after a transfer).
enum class Flow : std::uint8_t {
    next,    // on to the next instruction
    jump,    // always transfers (jmp, call, ret): +m on the 80386
    branch,  // a conditional jump: the first figure taken (+m), the second not
    loop,    // loop and jcxz: likewise
    string,  // a string instruction: with a repeat prefix, the figures are a
             // start and a cost per repetition
};

// How an instruction's operand is encoded and which figure it takes.
enum class Form : std::uint8_t {
    plain,     // no ModR/M byte
    modrm,     // a ModR/M byte: the register figure, or the memory one
    group,     // a ModR/M byte whose reg field chooses the operation (GROUPS)
    prefix,    // a prefix byte
    two_byte,  // 0Fh: the opcode continues in the second table
    unlisted,  // not in the table (floating point, protected mode, undefined)
};

// The clocks of one form on one processor: with a register operand, with
// a memory operand; a branch's, taken and not taken; a string's, once and
// per repetition, with the start of a repeated one (REP MOVS on the 80386:
// 7 + 4n, where MOVS alone takes 7).
struct Clocks {
    std::uint8_t first;
    std::uint8_t second;
    std::uint8_t repeat_start = 0;
};

// The data a memory form moves, in transfers of its operand's size: the
// 386SX's 16-bit bus takes two bus cycles for each double word of them.
struct OpcodeClocks {
    Form form;
    Flow flow;
    Clocks i386;
    Clocks i486;
    std::uint8_t transfers;  // of the memory form, or of the stack, or a repetition's
};

namespace clock_table {

constexpr OpcodeClocks op(Form form, Clocks i386, Clocks i486, std::uint8_t transfers = 0, Flow flow = Flow::next)
{
    return {form, flow, i386, i486, transfers};
}
constexpr OpcodeClocks PREFIX{Form::prefix, Flow::next, {0, 0}, {1, 1}, 0};
constexpr OpcodeClocks UNLISTED{Form::unlisted, Flow::next, {0, 0}, {0, 0}, 0};
// add, or, adc, sbb, and, sub, xor: r/m,reg; reg,r/m; accumulator,immediate.
constexpr OpcodeClocks ALU_TO_RM = op(Form::modrm, {2, 7}, {1, 3}, 2);
constexpr OpcodeClocks ALU_TO_REG = op(Form::modrm, {2, 6}, {1, 2}, 1);
constexpr OpcodeClocks ALU_IMM = op(Form::plain, {2, 2}, {1, 1});
constexpr OpcodeClocks PUSH_SEG = op(Form::plain, {2, 2}, {3, 3}, 1);
constexpr OpcodeClocks POP_SEG = op(Form::plain, {7, 7}, {3, 3}, 1);
constexpr OpcodeClocks INC_DEC_REG = op(Form::plain, {2, 2}, {1, 1});
constexpr OpcodeClocks PUSH_REG = op(Form::plain, {2, 2}, {1, 1}, 1);
constexpr OpcodeClocks POP_REG = op(Form::plain, {4, 4}, {4, 4}, 1);
constexpr OpcodeClocks JCC = op(Form::plain, {7, 3}, {3, 1}, 0, Flow::branch);
constexpr OpcodeClocks MOV_REG_IMM = op(Form::plain, {2, 2}, {1, 1});
constexpr OpcodeClocks XCHG_ACC = op(Form::plain, {3, 3}, {3, 3});
constexpr OpcodeClocks SHIFT_GROUP = op(Form::group, {0, 0}, {0, 0});
constexpr OpcodeClocks BAD = UNLISTED;

}  // namespace clock_table

// The one-byte opcodes, by their byte.
constexpr OpcodeClocks ONE_BYTE_CLOCKS[] = {
    // 00h-0Fh: add, push es, pop es, or, push cs, two-byte escape
    clock_table::ALU_TO_RM,
    clock_table::ALU_TO_RM,
    clock_table::ALU_TO_REG,
    clock_table::ALU_TO_REG,
    clock_table::ALU_IMM,
    clock_table::ALU_IMM,
    clock_table::PUSH_SEG,
    clock_table::POP_SEG,
    clock_table::ALU_TO_RM,
    clock_table::ALU_TO_RM,
    clock_table::ALU_TO_REG,
    clock_table::ALU_TO_REG,
    clock_table::ALU_IMM,
    clock_table::ALU_IMM,
    clock_table::PUSH_SEG,
    {Form::two_byte, Flow::next, {0, 0}, {0, 0}, 0},
    // 10h-1Fh: adc, push ss, pop ss, sbb, push ds, pop ds
    clock_table::ALU_TO_RM,
    clock_table::ALU_TO_RM,
    clock_table::ALU_TO_REG,
    clock_table::ALU_TO_REG,
    clock_table::ALU_IMM,
    clock_table::ALU_IMM,
    clock_table::PUSH_SEG,
    clock_table::POP_SEG,
    clock_table::ALU_TO_RM,
    clock_table::ALU_TO_RM,
    clock_table::ALU_TO_REG,
    clock_table::ALU_TO_REG,
    clock_table::ALU_IMM,
    clock_table::ALU_IMM,
    clock_table::PUSH_SEG,
    clock_table::POP_SEG,
    // 20h-2Fh: and, es:, daa, sub, cs:, das
    clock_table::ALU_TO_RM,
    clock_table::ALU_TO_RM,
    clock_table::ALU_TO_REG,
    clock_table::ALU_TO_REG,
    clock_table::ALU_IMM,
    clock_table::ALU_IMM,
    clock_table::PREFIX,
    clock_table::op(Form::plain, {4, 4}, {2, 2}),
    clock_table::ALU_TO_RM,
    clock_table::ALU_TO_RM,
    clock_table::ALU_TO_REG,
    clock_table::ALU_TO_REG,
    clock_table::ALU_IMM,
    clock_table::ALU_IMM,
    clock_table::PREFIX,
    clock_table::op(Form::plain, {4, 4}, {2, 2}),
    // 30h-3Fh: xor, ss:, aaa, cmp (which writes nothing back), ds:, aas
    clock_table::ALU_TO_RM,
    clock_table::ALU_TO_RM,
    clock_table::ALU_TO_REG,
    clock_table::ALU_TO_REG,
    clock_table::ALU_IMM,
    clock_table::ALU_IMM,
    clock_table::PREFIX,
    clock_table::op(Form::plain, {4, 4}, {3, 3}),
    clock_table::op(Form::modrm, {2, 5}, {1, 2}, 1),
    clock_table::op(Form::modrm, {2, 5}, {1, 2}, 1),
    clock_table::op(Form::modrm, {2, 6}, {1, 2}, 1),
    clock_table::op(Form::modrm, {2, 6}, {1, 2}, 1),
    clock_table::ALU_IMM,
    clock_table::ALU_IMM,
    clock_table::PREFIX,
    clock_table::op(Form::plain, {4, 4}, {3, 3}),
    // 40h-4Fh: inc reg, dec reg
    clock_table::INC_DEC_REG,
    clock_table::INC_DEC_REG,
    clock_table::INC_DEC_REG,
    clock_table::INC_DEC_REG,
    clock_table::INC_DEC_REG,
    clock_table::INC_DEC_REG,
    clock_table::INC_DEC_REG,
    clock_table::INC_DEC_REG,
    clock_table::INC_DEC_REG,
    clock_table::INC_DEC_REG,
    clock_table::INC_DEC_REG,
    clock_table::INC_DEC_REG,
    clock_table::INC_DEC_REG,
    clock_table::INC_DEC_REG,
    clock_table::INC_DEC_REG,
    clock_table::INC_DEC_REG,
    // 50h-5Fh: push reg, pop reg
    clock_table::PUSH_REG,
    clock_table::PUSH_REG,
    clock_table::PUSH_REG,
    clock_table::PUSH_REG,
    clock_table::PUSH_REG,
    clock_table::PUSH_REG,
    clock_table::PUSH_REG,
    clock_table::PUSH_REG,
    clock_table::POP_REG,
    clock_table::POP_REG,
    clock_table::POP_REG,
    clock_table::POP_REG,
    clock_table::POP_REG,
    clock_table::POP_REG,
    clock_table::POP_REG,
    clock_table::POP_REG,
    // 60h-6Fh: pusha, popa, bound, arpl, fs:, gs:, operand size, address
    // size, push imm, imul reg,r/m,imm, push imm8, imul reg,r/m,imm8, ins, outs
    clock_table::op(Form::plain, {18, 18}, {11, 11}, 8),
    clock_table::op(Form::plain, {24, 24}, {9, 9}, 8),
    clock_table::op(Form::modrm, {10, 10}, {7, 7}, 2),
    clock_table::BAD,
    clock_table::PREFIX,
    clock_table::PREFIX,
    clock_table::PREFIX,
    clock_table::PREFIX,
    clock_table::op(Form::plain, {2, 2}, {1, 1}, 1),
    clock_table::op(Form::modrm, {38, 41}, {42, 42}, 1),
    clock_table::op(Form::plain, {2, 2}, {1, 1}, 1),
    clock_table::op(Form::modrm, {14, 17}, {26, 26}, 1),
    clock_table::op(Form::plain, {15, 6, 13}, {17, 8, 16}, 1, Flow::string),
    clock_table::op(Form::plain, {15, 6, 13}, {17, 8, 16}, 1, Flow::string),
    clock_table::op(Form::plain, {14, 5, 12}, {17, 5, 17}, 1, Flow::string),
    clock_table::op(Form::plain, {14, 5, 12}, {17, 5, 17}, 1, Flow::string),
    // 70h-7Fh: jcc short
    clock_table::JCC,
    clock_table::JCC,
    clock_table::JCC,
    clock_table::JCC,
    clock_table::JCC,
    clock_table::JCC,
    clock_table::JCC,
    clock_table::JCC,
    clock_table::JCC,
    clock_table::JCC,
    clock_table::JCC,
    clock_table::JCC,
    clock_table::JCC,
    clock_table::JCC,
    clock_table::JCC,
    clock_table::JCC,
    // 80h-8Fh: the immediate group, test, xchg, mov, mov seg, lea, pop r/m
    clock_table::op(Form::group, {0, 0}, {0, 0}),
    clock_table::op(Form::group, {0, 0}, {0, 0}),
    clock_table::op(Form::group, {0, 0}, {0, 0}),
    clock_table::op(Form::group, {0, 0}, {0, 0}),
    clock_table::op(Form::modrm, {2, 5}, {1, 2}, 1),
    clock_table::op(Form::modrm, {2, 5}, {1, 2}, 1),
    clock_table::op(Form::modrm, {3, 5}, {3, 5}, 2),
    clock_table::op(Form::modrm, {3, 5}, {3, 5}, 2),
    clock_table::op(Form::modrm, {2, 2}, {1, 1}, 1),
    clock_table::op(Form::modrm, {2, 2}, {1, 1}, 1),
    clock_table::op(Form::modrm, {2, 4}, {1, 1}, 1),
    clock_table::op(Form::modrm, {2, 4}, {1, 1}, 1),
    clock_table::op(Form::modrm, {2, 2}, {3, 3}, 0),
    clock_table::op(Form::modrm, {2, 2}, {1, 1}, 0),
    clock_table::op(Form::modrm, {2, 5}, {3, 9}, 0),
    clock_table::op(Form::modrm, {4, 5}, {4, 6}, 2),
    // 90h-9Fh: nop, xchg with the accumulator, cbw, cwd, call far, wait,
    // pushf, popf, sahf, lahf
    clock_table::op(Form::plain, {3, 3}, {1, 1}),
    clock_table::XCHG_ACC,
    clock_table::XCHG_ACC,
    clock_table::XCHG_ACC,
    clock_table::XCHG_ACC,
    clock_table::XCHG_ACC,
    clock_table::XCHG_ACC,
    clock_table::XCHG_ACC,
    clock_table::op(Form::plain, {3, 3}, {3, 3}),
    clock_table::op(Form::plain, {2, 2}, {3, 3}),
    clock_table::op(Form::plain, {17, 17}, {18, 18}, 2, Flow::jump),
    clock_table::op(Form::plain, {6, 6}, {3, 3}),
    clock_table::op(Form::plain, {4, 4}, {4, 4}, 1),
    clock_table::op(Form::plain, {5, 5}, {9, 9}, 1),
    clock_table::op(Form::plain, {3, 3}, {2, 2}),
    clock_table::op(Form::plain, {2, 2}, {3, 3}),
    // A0h-AFh: mov with a memory offset, movs, cmps, test accumulator, stos,
    // lods, scas; a string's figures are once and per repetition
    clock_table::op(Form::plain, {4, 4}, {1, 1}, 1),
    clock_table::op(Form::plain, {4, 4}, {1, 1}, 1),
    clock_table::op(Form::plain, {2, 2}, {1, 1}, 1),
    clock_table::op(Form::plain, {2, 2}, {1, 1}, 1),
    clock_table::op(Form::plain, {7, 4, 7}, {7, 3, 12}, 2, Flow::string),
    clock_table::op(Form::plain, {7, 4, 7}, {7, 3, 12}, 2, Flow::string),
    clock_table::op(Form::plain, {10, 9, 5}, {8, 7, 7}, 2, Flow::string),
    clock_table::op(Form::plain, {10, 9, 5}, {8, 7, 7}, 2, Flow::string),
    clock_table::ALU_IMM,
    clock_table::ALU_IMM,
    clock_table::op(Form::plain, {4, 5, 5}, {5, 4, 7}, 1, Flow::string),
    clock_table::op(Form::plain, {4, 5, 5}, {5, 4, 7}, 1, Flow::string),
    clock_table::op(Form::plain, {5, 6, 5}, {5, 4, 7}, 1, Flow::string),
    clock_table::op(Form::plain, {5, 6, 5}, {5, 4, 7}, 1, Flow::string),
    clock_table::op(Form::plain, {7, 8, 5}, {6, 5, 7}, 1, Flow::string),
    clock_table::op(Form::plain, {7, 8, 5}, {6, 5, 7}, 1, Flow::string),
    // B0h-BFh: mov reg,imm
    clock_table::MOV_REG_IMM,
    clock_table::MOV_REG_IMM,
    clock_table::MOV_REG_IMM,
    clock_table::MOV_REG_IMM,
    clock_table::MOV_REG_IMM,
    clock_table::MOV_REG_IMM,
    clock_table::MOV_REG_IMM,
    clock_table::MOV_REG_IMM,
    clock_table::MOV_REG_IMM,
    clock_table::MOV_REG_IMM,
    clock_table::MOV_REG_IMM,
    clock_table::MOV_REG_IMM,
    clock_table::MOV_REG_IMM,
    clock_table::MOV_REG_IMM,
    clock_table::MOV_REG_IMM,
    clock_table::MOV_REG_IMM,
    // C0h-CFh: shifts by imm8, ret imm, ret, les, lds, mov r/m,imm, enter,
    // leave, retf imm, retf, int 3, int, into, iret (whose figures in real
    // mode Intel gives whole, with no +m)
    clock_table::SHIFT_GROUP,
    clock_table::SHIFT_GROUP,
    clock_table::op(Form::plain, {10, 10}, {5, 5}, 1, Flow::jump),
    clock_table::op(Form::plain, {10, 10}, {5, 5}, 1, Flow::jump),
    clock_table::op(Form::modrm, {7, 7}, {6, 6}, 2),
    clock_table::op(Form::modrm, {7, 7}, {6, 6}, 2),
    clock_table::op(Form::modrm, {2, 2}, {1, 1}, 1),
    clock_table::op(Form::modrm, {2, 2}, {1, 1}, 1),
    clock_table::op(Form::plain, {10, 10}, {14, 14}, 1),
    clock_table::op(Form::plain, {4, 4}, {5, 5}, 1),
    clock_table::op(Form::plain, {18, 18}, {13, 13}, 2, Flow::jump),
    clock_table::op(Form::plain, {18, 18}, {13, 13}, 2, Flow::jump),
    clock_table::op(Form::plain, {33, 33}, {26, 26}),
    clock_table::op(Form::plain, {37, 37}, {30, 30}),
    clock_table::op(Form::plain, {35, 35}, {28, 28}),
    clock_table::op(Form::plain, {22, 22}, {15, 15}),
    // D0h-DFh: shifts by 1 and by CL, aam, aad, salc, xlat, floating point
    clock_table::SHIFT_GROUP,
    clock_table::SHIFT_GROUP,
    clock_table::SHIFT_GROUP,
    clock_table::SHIFT_GROUP,
    clock_table::op(Form::plain, {17, 17}, {15, 15}),
    clock_table::op(Form::plain, {19, 19}, {14, 14}),
    clock_table::BAD,
    clock_table::op(Form::plain, {5, 5}, {4, 4}),
    clock_table::UNLISTED,
    clock_table::UNLISTED,
    clock_table::UNLISTED,
    clock_table::UNLISTED,
    clock_table::UNLISTED,
    clock_table::UNLISTED,
    clock_table::UNLISTED,
    clock_table::UNLISTED,
    // E0h-EFh: loopne, loope, loop, jcxz, in and out by imm8, call, jmp,
    // jmp far, jmp short, in and out by DX
    clock_table::op(Form::plain, {11, 11}, {9, 6}, 0, Flow::loop),
    clock_table::op(Form::plain, {11, 11}, {9, 6}, 0, Flow::loop),
    clock_table::op(Form::plain, {11, 11}, {7, 6}, 0, Flow::loop),
    clock_table::op(Form::plain, {9, 5}, {8, 5}, 0, Flow::loop),
    clock_table::op(Form::plain, {12, 12}, {14, 14}),
    clock_table::op(Form::plain, {12, 12}, {14, 14}),
    clock_table::op(Form::plain, {10, 10}, {16, 16}),
    clock_table::op(Form::plain, {10, 10}, {16, 16}),
    clock_table::op(Form::plain, {7, 7}, {3, 3}, 1, Flow::jump),
    clock_table::op(Form::plain, {7, 7}, {3, 3}, 0, Flow::jump),
    clock_table::op(Form::plain, {12, 12}, {17, 17}, 0, Flow::jump),
    clock_table::op(Form::plain, {7, 7}, {3, 3}, 0, Flow::jump),
    clock_table::op(Form::plain, {13, 13}, {14, 14}),
    clock_table::op(Form::plain, {13, 13}, {14, 14}),
    clock_table::op(Form::plain, {11, 11}, {16, 16}),
    clock_table::op(Form::plain, {11, 11}, {16, 16}),
    // F0h-FFh: lock, icebp, repne, rep, hlt, cmc, the unary group, clc, stc,
    // cli, sti, cld, std, the inc/dec group, the inc/dec/call/jmp/push group
    clock_table::PREFIX,
    clock_table::BAD,
    clock_table::PREFIX,
    clock_table::PREFIX,
    clock_table::op(Form::plain, {5, 5}, {4, 4}),
    clock_table::op(Form::plain, {2, 2}, {2, 2}),
    clock_table::op(Form::group, {0, 0}, {0, 0}),
    clock_table::op(Form::group, {0, 0}, {0, 0}),
    clock_table::op(Form::plain, {2, 2}, {2, 2}),
    clock_table::op(Form::plain, {2, 2}, {2, 2}),
    clock_table::op(Form::plain, {3, 3}, {5, 5}),
    clock_table::op(Form::plain, {3, 3}, {5, 5}),
    clock_table::op(Form::plain, {2, 2}, {2, 2}),
    clock_table::op(Form::plain, {2, 2}, {2, 2}),
    clock_table::op(Form::group, {0, 0}, {0, 0}),
    clock_table::op(Form::group, {0, 0}, {0, 0}),
};

static_assert(sizeof ONE_BYTE_CLOCKS / sizeof ONE_BYTE_CLOCKS[0] == 256, "a form for every opcode byte");

// The two-byte opcodes (0Fh, then this byte) a real-mode program uses; the
// rest are unlisted.
struct TwoByteClocks {
    std::uint8_t opcode;
    OpcodeClocks clocks;
};
constexpr TwoByteClocks TWO_BYTE_CLOCKS[] = {
    {0x80, clock_table::JCC},
    {0x81, clock_table::JCC},
    {0x82, clock_table::JCC},
    {0x83, clock_table::JCC},
    {0x84, clock_table::JCC},
    {0x85, clock_table::JCC},
    {0x86, clock_table::JCC},
    {0x87, clock_table::JCC},
    {0x88, clock_table::JCC},
    {0x89, clock_table::JCC},
    {0x8A, clock_table::JCC},
    {0x8B, clock_table::JCC},
    {0x8C, clock_table::JCC},
    {0x8D, clock_table::JCC},
    {0x8E, clock_table::JCC},
    {0x8F, clock_table::JCC},
    // setcc
    {0x90, clock_table::op(Form::modrm, {4, 5}, {4, 3}, 1)},
    {0x91, clock_table::op(Form::modrm, {4, 5}, {4, 3}, 1)},
    {0x92, clock_table::op(Form::modrm, {4, 5}, {4, 3}, 1)},
    {0x93, clock_table::op(Form::modrm, {4, 5}, {4, 3}, 1)},
    {0x94, clock_table::op(Form::modrm, {4, 5}, {4, 3}, 1)},
    {0x95, clock_table::op(Form::modrm, {4, 5}, {4, 3}, 1)},
    {0x96, clock_table::op(Form::modrm, {4, 5}, {4, 3}, 1)},
    {0x97, clock_table::op(Form::modrm, {4, 5}, {4, 3}, 1)},
    {0x98, clock_table::op(Form::modrm, {4, 5}, {4, 3}, 1)},
    {0x99, clock_table::op(Form::modrm, {4, 5}, {4, 3}, 1)},
    {0x9A, clock_table::op(Form::modrm, {4, 5}, {4, 3}, 1)},
    {0x9B, clock_table::op(Form::modrm, {4, 5}, {4, 3}, 1)},
    {0x9C, clock_table::op(Form::modrm, {4, 5}, {4, 3}, 1)},
    {0x9D, clock_table::op(Form::modrm, {4, 5}, {4, 3}, 1)},
    {0x9E, clock_table::op(Form::modrm, {4, 5}, {4, 3}, 1)},
    {0x9F, clock_table::op(Form::modrm, {4, 5}, {4, 3}, 1)},
    // push fs, pop fs, bt, shld, push gs, pop gs, bts, shrd, imul reg,r/m
    {0xA0, clock_table::PUSH_SEG},
    {0xA1, clock_table::POP_SEG},
    {0xA3, clock_table::op(Form::modrm, {3, 12}, {3, 8}, 1)},
    {0xA4, clock_table::op(Form::modrm, {3, 7}, {2, 3}, 2)},
    {0xA5, clock_table::op(Form::modrm, {3, 7}, {3, 4}, 2)},
    {0xA8, clock_table::PUSH_SEG},
    {0xA9, clock_table::POP_SEG},
    {0xAB, clock_table::op(Form::modrm, {6, 13}, {6, 13}, 2)},
    {0xAC, clock_table::op(Form::modrm, {3, 7}, {2, 3}, 2)},
    {0xAD, clock_table::op(Form::modrm, {3, 7}, {3, 4}, 2)},
    {0xAF, clock_table::op(Form::modrm, {38, 41}, {42, 42}, 1)},
    // lss, btr, lfs, lgs, movzx, btc, bt with imm8 and kin, movsx
    {0xB2, clock_table::op(Form::modrm, {7, 7}, {6, 6}, 2)},
    {0xB3, clock_table::op(Form::modrm, {6, 13}, {6, 13}, 2)},
    {0xB4, clock_table::op(Form::modrm, {7, 7}, {6, 6}, 2)},
    {0xB5, clock_table::op(Form::modrm, {7, 7}, {6, 6}, 2)},
    {0xB6, clock_table::op(Form::modrm, {3, 6}, {3, 3}, 0)},
    {0xB7, clock_table::op(Form::modrm, {3, 6}, {3, 3}, 0)},
    {0xBA, clock_table::op(Form::modrm, {6, 8}, {6, 8}, 2)},
    {0xBB, clock_table::op(Form::modrm, {6, 13}, {6, 13}, 2)},
    // bsf, bsr: 10 + 3n on the 80386 (n the bit found), 6 to 42 and 6 to
    // 103 on the 80486; taken at a double word's top, as the other ranges.
    {0xBC, clock_table::op(Form::modrm, {103, 106}, {42, 43}, 1)},
    {0xBD, clock_table::op(Form::modrm, {103, 106}, {103, 104}, 1)},
    {0xBE, clock_table::op(Form::modrm, {3, 6}, {3, 3}, 0)},
    {0xBF, clock_table::op(Form::modrm, {3, 6}, {3, 3}, 0)},
};

// The groups, whose ModR/M reg field chooses the operation, each by that
// field.
constexpr OpcodeClocks IMMEDIATE_GROUP[8] = {
    // add, or, adc, sbb, and, sub, xor, cmp: r/m,imm
    clock_table::ALU_TO_RM,
    clock_table::ALU_TO_RM,
    clock_table::ALU_TO_RM,
    clock_table::ALU_TO_RM,
    clock_table::ALU_TO_RM,
    clock_table::ALU_TO_RM,
    clock_table::ALU_TO_RM,
    clock_table::op(Form::modrm, {2, 5}, {1, 2}, 1),
};
// rol, ror, rcl, rcr, shl, shr, sal, sar; on the 486, by 1 or by CL takes
// a clock more than by an imm8, which this table gives.
constexpr OpcodeClocks SHIFT_GROUP[8] = {
    clock_table::op(Form::modrm, {3, 7}, {2, 4}, 2),
    clock_table::op(Form::modrm, {3, 7}, {2, 4}, 2),
    clock_table::op(Form::modrm, {9, 10}, {30, 31}, 2),
    clock_table::op(Form::modrm, {9, 10}, {30, 31}, 2),
    clock_table::op(Form::modrm, {3, 7}, {2, 4}, 2),
    clock_table::op(Form::modrm, {3, 7}, {2, 4}, 2),
    clock_table::op(Form::modrm, {3, 7}, {2, 4}, 2),
    clock_table::op(Form::modrm, {3, 7}, {2, 4}, 2),
};
// test r/m,imm, (undefined), not, neg, mul, imul, div, idiv: the figures of
// a byte operand; WIDE_UNARY_GROUP's of a word and of a double word.
constexpr OpcodeClocks UNARY_GROUP[8] = {
    clock_table::op(Form::modrm, {2, 5}, {1, 2}, 1),
    clock_table::BAD,
    clock_table::op(Form::modrm, {2, 6}, {1, 3}, 2),
    clock_table::op(Form::modrm, {2, 6}, {1, 3}, 2),
    clock_table::op(Form::modrm, {14, 17}, {18, 18}, 1),
    clock_table::op(Form::modrm, {14, 17}, {18, 18}, 1),
    clock_table::op(Form::modrm, {14, 17}, {16, 16}, 1),
    clock_table::op(Form::modrm, {19, 22}, {19, 20}, 1),
};
constexpr OpcodeClocks WORD_UNARY_GROUP[8] = {
    clock_table::op(Form::modrm, {2, 5}, {1, 2}, 1),
    clock_table::BAD,
    clock_table::op(Form::modrm, {2, 6}, {1, 3}, 2),
    clock_table::op(Form::modrm, {2, 6}, {1, 3}, 2),
    clock_table::op(Form::modrm, {22, 25}, {26, 26}, 1),
    clock_table::op(Form::modrm, {22, 25}, {26, 26}, 1),
    clock_table::op(Form::modrm, {22, 25}, {24, 24}, 1),
    clock_table::op(Form::modrm, {27, 30}, {27, 28}, 1),
};
constexpr OpcodeClocks DOUBLE_WORD_UNARY_GROUP[8] = {
    clock_table::op(Form::modrm, {2, 5}, {1, 2}, 1),
    clock_table::BAD,
    clock_table::op(Form::modrm, {2, 6}, {1, 3}, 2),
    clock_table::op(Form::modrm, {2, 6}, {1, 3}, 2),
    clock_table::op(Form::modrm, {38, 41}, {42, 42}, 1),
    clock_table::op(Form::modrm, {38, 41}, {42, 42}, 1),
    clock_table::op(Form::modrm, {38, 41}, {40, 40}, 1),
    clock_table::op(Form::modrm, {43, 46}, {43, 44}, 1),
};
// FEh: inc and dec of a byte; FFh: inc, dec, call near, call far, jmp
// near, jmp far, push, each of an r/m operand.
constexpr OpcodeClocks INC_DEC_GROUP[8] = {
    clock_table::op(Form::modrm, {2, 6}, {1, 3}, 2),
    clock_table::op(Form::modrm, {2, 6}, {1, 3}, 2),
    clock_table::BAD,
    clock_table::BAD,
    clock_table::BAD,
    clock_table::BAD,
    clock_table::BAD,
    clock_table::BAD,
};
constexpr OpcodeClocks INDIRECT_GROUP[8] = {
    clock_table::op(Form::modrm, {2, 6}, {1, 3}, 2),
    clock_table::op(Form::modrm, {2, 6}, {1, 3}, 2),
    clock_table::op(Form::modrm, {7, 10}, {5, 5}, 2, Flow::jump),
    clock_table::op(Form::modrm, {22, 22}, {17, 17}, 3, Flow::jump),
    clock_table::op(Form::modrm, {7, 10}, {5, 5}, 1, Flow::jump),
    clock_table::op(Form::modrm, {12, 12}, {13, 13}, 2, Flow::jump),
    clock_table::op(Form::modrm, {5, 5}, {4, 4}, 2),
    clock_table::BAD,
};
