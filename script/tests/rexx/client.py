#!/usr/bin/env python3
"""A bridge client speaking the request protocol byte by byte, for the cases
the function library never sends. argv: mode, then the six session values."""
import ctypes
import os
import sys
import time

mode = sys.argv[1]
port, portname, screen, out, inp, semname = sys.argv[2:8]
out, inp = int(out), int(inp)


def reply():
    text = b""
    while True:
        c = os.read(inp, 1)
        if not c or c == b"\0":
            return text.decode("latin-1")
        text += c


def semaphore_value():
    libc = ctypes.CDLL(None, use_errno=True)
    libc.sem_open.restype = ctypes.c_void_p
    libc.sem_open.argtypes = [ctypes.c_char_p, ctypes.c_int]
    sem = libc.sem_open(semname.encode(), 0)
    if not sem or sem == ctypes.c_void_p(-1).value:
        return "none"
    value = ctypes.c_int(-1)
    libc.sem_getvalue(ctypes.c_void_p(sem), ctypes.byref(value))
    return str(value.value)


lines = []
if mode == "unknown":
    os.write(out, b"\x0exyz\0")
    os.write(out, b"\x12row\0")
    lines.append("reply [%s]" % reply())
elif mode == "long":
    os.write(out, b"\x12" + b"a" * 9000 + b"\0")
    os.write(out, b"\x12column\0")
    lines.append("first [%s]" % reply())
    lines.append("second [%s]" % reply())
elif mode == "batch":
    os.write(out, b"\x05" + b"10\0" + b"".join(b"f%d\0" % i for i in range(10)))
    os.write(out, b"\x12row\0")
    reply()
lines.append("sem " + semaphore_value())
with open(os.environ["KAVRIX_TEST_RESULT"], "w") as f:
    f.write("\n".join(lines) + "\n")
