#!/usr/bin/env python3
"""Extracts the structure of the 8-bit PIC chips that gputils knows into a plain text file.

For every processor that `gpasm -l` lists (PIC10/12/16/18 names and the rfPIC parts), it records
what `gpasm -s` prints (class, program size, ID-location and EEPROM ranges, configuration words
with their directives and options), the COFF processor type (assembling one instruction with
`gpasm -C -c` and reading the processor type from the optional header of the object file) and the
oscillator-calibration register (the "OSCCAL EQU" line of the chip's header file).

Run by hand when gputils changes; the output is committed, so the build does not need gputils:
    tools/extract_gputils.py > data/gputils-chips.txt
"""
import os
import re
import struct
import subprocess
import sys
import tempfile

HEADER_DIR = "/usr/share/gputils/header"


def run(args, cwd=None):
    return subprocess.run(args, cwd=cwd, capture_output=True, text=True, check=False).stdout


def processors():
    names = run(["gpasm", "-l"]).split()
    return [n for n in names if re.match(r"^(p1[0268]|rf)", n)]


def coff_type(proc, workdir):
    src = os.path.join(workdir, "t.asm")
    obj = os.path.join(workdir, "t.o")
    with open(src, "w") as f:
        f.write(" code\n nop\n end\n")
    if os.path.exists(obj):
        os.remove(obj)
    subprocess.run(["gpasm", "-C", "-c", "-p", proc, src, "-o", obj], cwd=workdir,
                   capture_output=True, check=False)
    if not os.path.exists(obj):
        return None
    with open(obj, "rb") as f:
        data = f.read(32)
    opthdr = struct.unpack_from("<H", data, 16)[0]
    if opthdr != 16:
        return None
    return struct.unpack_from("<I", data, 24)[0]


def osccal(header_name):
    path = os.path.join(HEADER_DIR, header_name)
    try:
        with open(path, errors="replace") as f:
            for line in f:
                m = re.match(r"^\s*OSCCAL\s+EQU\s+H'([0-9A-Fa-f]+)'", line)
                if m:
                    return int(m.group(1), 16)
    except OSError:
        pass
    return None


def describe(proc, workdir):
    text = run(["gpasm", "-p", proc, "-s"])
    out = []
    name = None
    header = None
    for line in text.splitlines():
        m = re.match(r"^Names\s+:\s+(\S+?),", line)
        if m:
            name = m.group(1).upper()
            out.append("chip " + name)
            continue
        m = re.match(r"^Class\s+:\s+(\S+)", line)
        if m:
            out.append("class " + m.group(1))
            continue
        m = re.match(r"^Program Size\s+:\s+(\d+) (words|bytes)", line)
        if m:
            out.append("program_size %s %s" % (m.group(1), m.group(2)))
            continue
        m = re.match(r"^Idlocs Range\s+:\s+(0x[0-9A-Fa-f]+) - (0x[0-9A-Fa-f]+)", line)
        if m:
            out.append("idlocs %s %s" % (m.group(1), m.group(2)))
            continue
        m = re.match(r"^EEPROM Range\s+:\s+(0x[0-9A-Fa-f]+) - (0x[0-9A-Fa-f]+)", line)
        if m:
            out.append("eeprom %s %s" % (m.group(1), m.group(2)))
            continue
        m = re.match(r"^\s+Config Word\s+:\s+address = (0x[0-9A-Fa-f]+), mask = (0x[0-9A-Fa-f]+),"
                     r" default = (0x[0-9A-Fa-f]+)", line)
        if m:
            addr = int(m.group(1), 16)
            out.append("config 0x%X 0x%X 0x%X" % (addr, int(m.group(2), 16), int(m.group(3), 16)))
            continue
        m = re.match(r"^\s+Directive:\s+(\S+)", line)
        if m:
            out.append("directive " + m.group(1))
            continue
        m = re.match(r"^\s+Option:\s+(\S+)\s+= (0x[0-9A-Fa-f]+)( \(default\))?", line)
        if m:
            out.append("option %s 0x%X%s" % (m.group(1), int(m.group(2), 16),
                                             " default" if m.group(3) else ""))
            continue
        m = re.match(r"^Header File\s+:\s+(\S+)", line)
        if m:
            header = m.group(1)
    if name is None:
        return []
    coff = coff_type(proc, workdir)
    if coff is not None:
        out.append("coff_type 0x%04X" % coff)
    if header:
        cal = osccal(header)
        if cal is not None:
            out.append("osccal 0x%X" % cal)
    out.append("end")
    return out


def main():
    version = run(["gpasm", "-v"]).strip()
    print("# Chip structure extracted from gputils (%s) by tools/extract_gputils.py." % version)
    print("# gputils is GPL-2+; only facts (sizes, addresses, configuration bits and their names,")
    print("# COFF processor types, OSCCAL addresses) are recorded here.")
    with tempfile.TemporaryDirectory() as workdir:
        for proc in processors():
            for line in describe(proc, workdir):
                print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
