#!/usr/bin/env python3
"""A host of the Lumarca board in Python, through ctypes: draws a diagonal
line on a board in memory, then asks which rows changed and reads the
frame back as 32-bit pixels, as a display loop does.
  draw.py [LIBRARY]   (without LIBRARY, liblumarca.so.0 in the folder pkg-config
                       names for lumarca, as a C host is built against it, else
                       where the system's loader finds it)"""
import ctypes
import os
import subprocess
import sys


def library():
    if len(sys.argv) > 1:
        return sys.argv[1]
    try:
        found = subprocess.run(["pkg-config", "--variable=libdir", "lumarca"], capture_output=True, text=True)
        path = os.path.join(found.stdout.strip(), "liblumarca.so.0")
        if found.returncode == 0 and os.path.exists(path):
            return path
    except OSError:
        pass  # no pkg-config
    return "liblumarca.so.0"


lumarca = ctypes.CDLL(library())
Board = ctypes.c_void_p
unsigned = ctypes.c_uint
lumarca.lumarca_open_memory.argtypes = [ctypes.POINTER(Board)]
lumarca.lumarca_close.argtypes = [Board]
lumarca.lumarca_close.restype = None
lumarca.lumarca_out_byte.argtypes = [Board, unsigned, unsigned]
lumarca.lumarca_out_word.argtypes = [Board, unsigned, unsigned]
lumarca.lumarca_frame_generation.argtypes = [Board]
lumarca.lumarca_frame_generation.restype = ctypes.c_ulonglong
lumarca.lumarca_changed_rows.argtypes = [Board, ctypes.c_ulonglong, ctypes.POINTER(unsigned), ctypes.POINTER(unsigned)]
lumarca.lumarca_read_frame_as.argtypes = [Board, ctypes.c_int, unsigned, ctypes.c_void_p]
lumarca.lumarca_error_text.restype = ctypes.c_char_p
lumarca.lumarca_error_detail.argtypes = [Board]
lumarca.lumarca_error_detail.restype = ctypes.c_char_p

LUMARCA_FORMAT_XRGB8888 = 1


def check(code, board=None):
    if code != 0:
        detail = lumarca.lumarca_error_detail(board).decode()
        sys.exit("draw.py: " + lumarca.lumarca_error_text(code).decode() + (": " + detail if detail else ""))


board = Board()
check(lumarca.lumarca_open_memory(ctypes.byref(board)))
seen = lumarca.lumarca_frame_generation(board)
for i in range(100, 200):
    check(lumarca.lumarca_out_word(board, 0xD4, i), board)  # column
    check(lumarca.lumarca_out_word(board, 0xD6, i), board)  # row
    check(lumarca.lumarca_out_byte(board, 0xD8, 255), board)  # red
first, end = unsigned(), unsigned()
check(lumarca.lumarca_changed_rows(board, seen, ctypes.byref(first), ctypes.byref(end)), board)
pixels = (ctypes.c_uint32 * (640 * 400))()
check(lumarca.lumarca_read_frame_as(board, LUMARCA_FORMAT_XRGB8888, 640 * 4, pixels), board)
print(f"rows {first.value} to {end.value - 1} changed; pixel (150, 150) is {pixels[150 * 640 + 150]:06X}")
lumarca.lumarca_close(board)
