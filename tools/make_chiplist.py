#!/usr/bin/env python3
"""Builds the readable chip list (data/chips.txt) from three inputs:

  data/gputils-chips.txt  structure of the 8-bit chips (tools/extract_gputils.py)
  data/pic-chips.tsv      device IDs, ID masks, algorithm numbers, sizes of dsPIC/PIC24
  data/overlay.txt        hand-kept values that neither has (inferred algorithms, corrections)

    tools/make_chiplist.py data > data/chips.txt

The format of the output is described in data/SCHEMA.md. The device database builder reads only the
chip list; the test "chiplist_up_to_date" runs this script again and compares.
"""
import os
import sys

FAMILY_OF_CLASS = {"PIC12": 0, "PIC12E": 0, "PIC12I": 0, "PIC14": 1, "PIC14E": 7, "PIC14EX": 7, "PIC16E": 3}
FAMILY_OF_TSV = {"12bit": 0, "14bit": 1, "14bit-enhanced": 7, "pic18": 3, "pic18-j": 3,
                 "dspic30": 6, "dspic33": 6, "pic24": 6}
PROGRAM_MODE1_ALGORITHMS = {3, 8, 9, 11, 17, 28, 29, 30, 31}


def read_gputils(path):
    chips, order = {}, []
    cur = None
    config = None
    directive = None
    with open(path) as f:
        for raw in f:
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            parts = line.split()
            key = parts[0]
            if key == "chip":
                cur = {"name": parts[1], "configs": [], "eeprom": 0, "idlocs": None, "coff": 0, "osccal": 0}
                chips[parts[1]] = cur
                order.append(parts[1])
            elif key == "class":
                cur["class"] = parts[1]
            elif key == "program_size":
                n = int(parts[1])
                cur["program_words"] = n // 2 if parts[2] == "bytes" else n
            elif key == "idlocs":
                cur["idlocs"] = int(parts[1], 16)
            elif key == "eeprom":
                cur["eeprom"] = int(parts[2], 16) - int(parts[1], 16) + 1
            elif key == "config":
                config = {"address": int(parts[1], 16), "mask": int(parts[2], 16), "directives": []}
                cur["configs"].append(config)
            elif key == "directive":
                directive = {"name": parts[1], "options": []}
                config["directives"].append(directive)
            elif key == "option":
                directive["options"].append((parts[1], int(parts[2], 16)))
            elif key == "coff_type":
                cur["coff"] = int(parts[1], 16)
            elif key == "osccal":
                cur["osccal"] = int(parts[1], 16)
    return chips, order


def read_tsv(path):
    rows, order = {}, []
    header = None
    with open(path) as f:
        for raw in f:
            if raw.startswith("#"):
                continue
            cols = raw.rstrip("\n").split("\t")
            if header is None:
                header = cols
                continue
            row = dict(zip(header, cols))
            rows[row["name"]] = row
            order.append(row["name"])
    return rows, order


def read_overlay(path):
    """Lines: CHIP KEY VALUE... [# reason]."""
    overlay = {}
    with open(path) as f:
        for raw in f:
            text, _, reason = raw.partition("#")
            parts = text.split()
            if not parts:
                continue
            overlay.setdefault(parts[0], []).append((parts[1], parts[2:], reason.strip()))
    return overlay


def fuses_of(g, family):
    """(word, mask, value, name) settings of a gputils chip."""
    out = []
    configs = g["configs"]
    if not configs:
        return out
    first = min(c["address"] for c in configs)
    for c in configs:
        addr = c["address"]
        if family == 3:
            base = 0x300000 if addr >= 0x300000 else first & ~1
            word, shift = (addr - base) // 2 + 1, 8 * ((addr - base) & 1)
        else:
            word, shift = addr - first + 1, 0
        for d in c["directives"]:
            mask = 0
            for _, v in d["options"]:
                mask |= v
            for opt, v in d["options"]:
                name = "%s_%s" % (d["name"], opt)
                if family == 1 and d["name"] == "DEBUG" and opt == "OFF":
                    name = "NODEBUG"
                out.append((word, (mask << shift) & 0xFFFF, (v << shift) & 0xFFFF, name))
    return out


def has_processor_mode(g):
    for c in g["configs"]:
        if c["address"] == 0x300004:
            for d in c["directives"]:
                if d["name"] in ("MODE", "PM"):
                    return True
    return False


def overlapping(a, b):
    ma, mb = a["id_mask"], b["id_mask"]
    if (a["device_id"] & ma) == 0 or (b["device_id"] & mb) == 0:
        return False
    common = ma & mb
    return (a["device_id"] & common) == (b["device_id"] & common)


def build(data_dir):
    gp, gp_order = read_gputils(os.path.join(data_dir, "gputils-chips.txt"))
    tsv, tsv_order = read_tsv(os.path.join(data_dir, "pic-chips.tsv"))
    overlay = read_overlay(os.path.join(data_dir, "overlay.txt"))

    names = list(tsv_order) + [n for n in gp_order if n not in tsv]
    chips = []
    for name in names:
        row, g = tsv.get(name), gp.get(name)
        c = {"name": name, "fuses": [], "notes": [], "coff_type": 0, "osccal": 0, "config_address": 0,
             "id_location": 0, "processor_mode": 0, "eeprom_bytes": 0, "device_id": 0, "id_mask": 0,
             "algorithm": 0, "inferred": False, "config_words": []}
        src = []
        if g is not None:
            c["family"] = FAMILY_OF_CLASS[g["class"]]
            c["program_words"] = g["program_words"]
            c["eeprom_bytes"] = g["eeprom"]
            c["coff_type"] = g["coff"]
            c["osccal"] = g["osccal"]
            c["config_words"] = [cfg["address"] for cfg in g["configs"]]
            if c["family"] in (0, 1, 7) and g["idlocs"] is not None:
                c["id_location"] = g["idlocs"]
            if c["family"] == 3:
                c["processor_mode"] = 1 if has_processor_mode(g) else 0
                # gputils counts only the usable flash of a J part; its configuration bytes sit in the
                # last 8 bytes of the whole flash (the data sheets' memory maps, and where gpasm puts
                # them), which is where the record's program size must end.
                top = max((cfg["address"] for cfg in g["configs"]), default=0)
                if g["configs"] and top < 0x300000 and 2 * c["program_words"] <= top:
                    whole = (top // 8 + 1) * 4
                    c["notes"].append("J part: program words %d (gputils' usable %d) so that the configuration "
                                      "at 0x%X is in the last 8 bytes" % (whole, c["program_words"], top & ~7))
                    c["program_words"] = whole
            c["fuses"] = fuses_of(g, c["family"])
            src.append("structure,fuses,coff_type,osccal=gputils")
        else:
            c["family"] = FAMILY_OF_TSV[row["family"]]
            c["program_words"] = int(row["program_words"])
            c["eeprom_bytes"] = int(row["eeprom_bytes"] or 0)
            if c["family"] in (1, 7):
                c["id_location"] = 0x8000 if c["family"] == 7 else 0x2000
            src.append("structure=table")
        if c["family"] == 0:
            # Device word address of the configuration word in programming mode.
            c["config_address"] = 2 * c["program_words"] - 1
        if row is not None:
            if row["device_id"]:
                c["device_id"] = int(row["device_id"], 16)
                c["id_mask"] = int(row["id_mask"], 16)
            if row["algorithm"]:
                c["algorithm"] = int(row["algorithm"])
            src.append("id,algorithm=table(%s,%s)" % (row["source"].split(";")[0].strip(), row["confidence"]))
        for key, args, reason in overlay.get(name, []):
            if key == "algorithm":
                c["algorithm"] = int(args[0])
                c["inferred"] = "inferred" in args[1:]
            elif key in ("program_words", "eeprom_bytes", "config_address", "osccal"):
                c[key] = int(args[0], 0)
            elif key == "reserved":
                # A RESERVED pseudo entry (word 0): the bits a download keeps of configuration word 1.
                m = int(args[0], 0)
                c["fuses"].append((0, m, m, "RESERVED"))
            else:
                raise SystemExit("overlay: unknown key %s for %s" % (key, name))
            src.append("%s=overlay" % key)
            if reason:
                c["notes"].append(reason)
        c["program_mode1"] = 1 if c["algorithm"] in PROGRAM_MODE1_ALGORITHMS else 0
        c["source"] = "; ".join(src)
        chips.append(c)

    # Within one family, the first chip in file order keeps an ID that later chips share; those
    # become selectable by name only (ID and mask 0), the shared ID kept in a note.
    by_family = {}
    for c in chips:
        earlier = [e for e in by_family.get(c["family"], []) if overlapping(e, c)]
        if earlier:
            c["notes"].append("shares ID 0x%04X (mask 0x%04X) with %s: selectable by name only"
                              % (c["device_id"], c["id_mask"], earlier[0]["name"]))
            c["device_id"], c["id_mask"] = 0, 0
        else:
            by_family.setdefault(c["family"], []).append(c)
    fit_fuses_to_format(chips)
    return chips


NAME_TABLE_CAPACITY = 4096 - 60  # header bytes 60..4095: names, separating zeros, final zero
MAX_NAMES = 1023                 # name numbers are 10-bit
MAX_FUSES = 150


def fit_fuses_to_format(chips):
    """Fits the fuse settings into the limits of the record format.

    The header's fuse-name table holds 4036 bytes for the names of all chips, so it keeps the names
    most chips use: first one name for every configuration word of every chip (so that the number of
    configuration words survives) plus NODEBUG and RESERVED, then the others by how many chips use
    them, as long as they fit. A chip keeps the settings whose names are in the table; when more than
    150 remain, the settings with the least used names go. What a chip loses is noted."""
    freq = {}
    for c in chips:
        for f in c["fuses"]:
            freq[f[3]] = freq.get(f[3], 0) + 1
    rank = lambda name: (-freq[name], name)
    required = {"NODEBUG", "RESERVED"} & set(freq)
    for c in chips:
        words = {}
        for f in c["fuses"]:
            if f[0] > 0 and (f[0] not in words or rank(f[3]) < rank(words[f[0]])):
                words[f[0]] = f[3]
        required |= set(words.values())
    table, used = set(), 1
    for name in sorted(required, key=rank) + sorted(set(freq) - required, key=rank):
        if len(table) < MAX_NAMES and used + len(name) + 1 <= NAME_TABLE_CAPACITY:
            table.add(name)
            used += len(name) + 1
        elif name in required:
            raise SystemExit("fuse-name table: no room for required name " + name)
    for c in chips:
        kept = [f for f in c["fuses"] if f[3] in table]
        if len(kept) > MAX_FUSES:
            words = {}
            for i, f in enumerate(kept):
                if f[0] not in words or rank(f[3]) < rank(kept[words[f[0]]][3]):
                    words[f[0]] = i
            keep_index = set(words.values()) | {i for i, f in enumerate(kept) if f[3] in ("NODEBUG", "RESERVED")}
            others = sorted((i for i in range(len(kept)) if i not in keep_index),
                            key=lambda i: (rank(kept[i][3]), i))
            keep_index |= set(others[:MAX_FUSES - len(keep_index)])
            kept = [f for i, f in enumerate(kept) if i in keep_index]
        dropped = len(c["fuses"]) - len(kept)
        if dropped:
            c["notes"].append("%d of %d fuse settings left out (format limits)" % (dropped, len(c["fuses"])))
        c["fuses"] = kept


def emit(chips, out):
    out.write("# Chip list of the generated device database (format: data/SCHEMA.md).\n")
    out.write("# GENERATED by tools/make_chiplist.py from data/gputils-chips.txt, data/pic-chips.tsv and\n")
    out.write("# data/overlay.txt; edit those and run the script again. Provenance: data/README.md.\n")
    for c in chips:
        out.write("\nchip %s\n" % c["name"])
        out.write("family %d\n" % c["family"])
        out.write("program_words %d\n" % c["program_words"])
        out.write("eeprom_bytes %d\n" % c["eeprom_bytes"])
        if c["config_words"]:
            out.write("config_words %s\n" % " ".join("0x%X" % a for a in c["config_words"]))
        if c["config_address"]:
            out.write("config_address 0x%X\n" % c["config_address"])
        if c["id_location"]:
            out.write("id_location 0x%X\n" % c["id_location"])
        out.write("device_id 0x%04X 0x%04X\n" % (c["device_id"], c["id_mask"]))
        out.write("algorithm %d%s\n" % (c["algorithm"], " inferred" if c["inferred"] else ""))
        out.write("coff_type 0x%04X\n" % c["coff_type"])
        if c["osccal"]:
            out.write("osccal 0x%X\n" % c["osccal"])
        if c["processor_mode"]:
            out.write("processor_mode 1\n")
        if c["program_mode1"]:
            out.write("program_mode1 1\n")
        out.write("source %s\n" % c["source"])
        for n in c["notes"]:
            out.write("note %s\n" % n)
        for word, mask, value, name in c["fuses"]:
            out.write("fuse %d 0x%04X 0x%04X %s\n" % (word, mask, value, name))
        out.write("end\n")


def main():
    data_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "data")
    emit(build(data_dir), sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
