#!/usr/bin/env python3
"""Checks that the source folders use each other in one direction only.

Reads every #include "..." line of the library's sources and fails when a
folder includes from a folder listed after it in TIERS (a higher tier, or
later in its own), or when folders use each other around a circle. A folder that is in no tier fails too,
so a new folder gets its place here. With --objects, the same rules hold
for calls: each built object's undefined symbols are looked up among the
symbols the library's other objects define (a declaration placed low with
its definition high is a use all the same).

  scripts/layers.py                      check the include lines
  scripts/layers.py --objects build      also check the calls of build/'s objects
  scripts/layers.py -v                   also print every folder's uses
"""
import collections
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Lowest first, and within a tier in the order the folders use each other.
# A folder may use folders of its own tier (without a circle) and of lower
# tiers.
TIERS = [
    ("platform", ["platform"]),
    ("foundation", ["foundation"]),
    ("log", ["Log"]),
    ("driver requests", ["host"]),
    ("engines and back-ends", [
        "engine", "formats", "family46020", "family483xx", "family3410", "family2130",
        "settings", "tcl_diag/diag", "tcl_diag/diag/nvm46020", "tcl_diag/diag/cfg483xx",
        "nvm3410", "tcl_diag/diag/upgrade46020", "tcl_diag/diag/commands",
    ]),
    ("management API", ["mgmtapi"]),
    ("OEM layer", [
        "oem", "oem/engine", "oem/filter", "oem/commands", "oem/model", "oem/discovery",
        "oem/entry", "oem/info", "oem/flash",
    ]),
]

# Folders whose subfolders are units of their own.
SPLIT = ["oem", "tcl_diag/diag"]
# Library folders scanned; include/ holds the public headers, usable by all.
SCANNED = ["platform", "foundation", "Log", "host", "engine", "formats", "settings", "family46020",
           "family483xx", "family3410", "family2130", "nvm3410", "tcl_diag", "mgmtapi", "oem"]

INCLUDE = re.compile(r'\s*#\s*include\s+"([^"]+)"')


def unit_of(path):
    for split in sorted(SPLIT, key=len, reverse=True):
        if path.startswith(split + "/"):
            rest = path[len(split) + 1:].split("/")
            return split + "/" + rest[0] if len(rest) > 1 else split
    return path.split("/")[0]


def resolve(source, name):
    for candidate in (name, os.path.join(os.path.dirname(source), name)):
        full = os.path.normpath(os.path.join(ROOT, candidate))
        if os.path.isfile(full):
            return os.path.relpath(full, ROOT)
    return None


def uses():
    found = collections.defaultdict(lambda: collections.defaultdict(list))
    for top in SCANNED:
        for folder, _, files in os.walk(os.path.join(ROOT, top)):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h")):
                    continue
                source = os.path.relpath(os.path.join(folder, name), ROOT)
                with open(os.path.join(ROOT, source), errors="replace") as text:
                    for line in text:
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        target = resolve(source, match.group(1))
                        if target is None or target.startswith("include/"):
                            continue
                        a, b = unit_of(source), unit_of(target)
                        if a != b:
                            found[a][b].append(f"{source} -> {target}")
    return found


def object_uses(build):
    """Uses by call: unit -> unit -> symbols, from the objects in build."""
    unit_of_object = {}
    for folder, _, files in os.walk(build):
        parts = os.path.relpath(folder, build).split(os.sep)
        if "CMakeFiles" not in parts or parts[0] not in SCANNED:
            continue
        at = parts.index("CMakeFiles")
        source_dir = parts[:at] + parts[at + 2:]
        for name in files:
            source = "/".join(source_dir + [name[:-2]])
            # An object whose source moved away is left over: skipped.
            if name.endswith(".cpp.o") and os.path.isfile(os.path.join(ROOT, source)):
                unit_of_object[os.path.join(folder, name)] = unit_of(source)
    objects = sorted(unit_of_object)

    def symbols(*options):
        # nm -A: "object: [address] type symbol" per line, one run for all.
        text = subprocess.run(["nm", "-A", *options, *objects], capture_output=True, text=True,
                              check=True).stdout
        for line in text.splitlines():
            path, _, rest = line.partition(".o:")
            path += ".o"
            fields = rest.split()
            if path in unit_of_object and len(fields) >= 2:
                yield unit_of_object[path], fields[-2], fields[-1]

    defined = {}
    for unit, kind, symbol in symbols("--defined-only"):
        if kind in "TDBRVWu":
            defined.setdefault(symbol, unit)
    found = collections.defaultdict(lambda: collections.defaultdict(list))
    for unit, _, symbol in symbols("-u"):
        owner = defined.get(symbol)
        if owner and owner != unit and f"calls {symbol}" not in found[unit][owner]:
            found[unit][owner].append(f"calls {symbol}")
    return found


def circles(graph):
    index, low, stack, on_stack, result = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in graph.get(v, ()):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                result.append(sorted(group))

    sys.setrecursionlimit(10000)
    for v in sorted(graph):
        if v not in index:
            visit(v)
    return result


def main():
    args = sys.argv[1:]
    verbose = "-v" in args
    tier_of = {unit: rank for rank, (_, units) in enumerate(TIERS) for unit in units}
    place = {unit: n for n, unit in enumerate(u for _, units in TIERS for u in units)}
    found = uses()
    if "--objects" in args:
        build = args[args.index("--objects") + 1]
        for a, targets in object_uses(build).items():
            for b, lines in targets.items():
                found[a][b].extend(lines)
    faults = []
    units = set(found) | {b for a in found for b in found[a]}
    for unit in sorted(units - set(tier_of)):
        faults.append(f"{unit}: in no tier (add it to TIERS in scripts/layers.py)")
    for a in sorted(found):
        for b in sorted(found[a]):
            if a in place and b in place and place[b] > place[a]:
                faults.append(f"{a} ({TIERS[tier_of[a]][0]}) uses {b} ({TIERS[tier_of[b]][0]}),"
                              " listed after it:")
                faults.extend("    " + line for line in found[a][b][:5])
    for group in circles({a: set(found[a]) for a in found}):
        faults.append("circle: " + " ".join(group))
        for a in group:
            for b in group:
                if b in found.get(a, {}):
                    faults.append(f"    {a} -> {b}: {found[a][b][0]}"
                                  + (f" (+{len(found[a][b]) - 1})" if len(found[a][b]) > 1 else ""))
    if verbose:
        for a in sorted(found):
            print(f"{a} -> {' '.join(sorted(found[a]))}")
    for line in faults:
        print(line)
    if faults:
        return 1
    print(f"layers: {len(units)} folders, every use points down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
