#!/usr/bin/env python3
"""Checks the shared library's dynamic symbol table: every required public name is exported,
and nothing outside the public namespaces and entry points leaks out."""
import re
import subprocess
import sys

lib, required_file = sys.argv[1], sys.argv[2]
out = subprocess.run(["nm", "-D", "--defined-only", "-C", lib], check=True,
                     capture_output=True, text=True).stdout
symbols = []
for line in out.splitlines():
    parts = line.split(None, 2)
    if len(parts) == 3:
        symbols.append(parts[2])

# Public namespaces of the library and the plain C entry points.
allowed = re.compile(
    r"^(?:(?:typeinfo(?: name)? for |vtable for |VTT for |non-virtual thunk to |virtual thunk to |guard variable for )*)"
    r"(?:VBase::|Vorna::|KTVorna::|tolvo::|velmar_p2p::|"
    r"vbase_|VBase_|vorna_|marlapi_|addPlatformObject|removePlatformObject|setVelmarSend)")
# Linker- and runtime-provided symbols that every shared object carries.
ignored = re.compile(r"^(?:_init|_fini|_edata|_end|__bss_start)$")

leaks = [s for s in symbols if not ignored.match(s) and not allowed.match(s)]
missing = []
with open(required_file) as f:
    for raw in f:
        name = raw.strip()
        if not name or name.startswith("#"):
            continue
        if not any(name in s for s in symbols):
            missing.append(name)

for s in leaks:
    print("not a public name:", s)
for m in missing:
    print("required name not exported:", m)
print(f"{len(symbols)} exported symbols, {len(leaks)} leaks, {len(missing)} missing")
sys.exit(1 if leaks or missing else 0)
