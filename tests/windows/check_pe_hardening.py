#!/usr/bin/python3
"""Checks the hardening of Windows programs from their PE headers (Debian's
python3-pefile): 64-bit, ASLR with high-entropy (64-bit) addresses on a
relocatable image, DEP, and no debugging information or symbol table left in.

Usage: check_pe_hardening.py [--no-aslr] PROGRAM.exe...
--no-aslr: for the files after it, ASLR is reported but not required (the
installer: Debian's NSIS builds its stub without relocations, so the
image stays at its fixed address whatever its flags claim).
"""
import sys

import pefile

DEBUG_DIRECTORY = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DEBUG"]
RELOCATIONS = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]


def findings(path):
    """Returns (missing protections, ASLR findings) for one program."""
    pe = pefile.PE(path, fast_load=True)
    header = pe.OPTIONAL_HEADER
    flags = header.DllCharacteristics
    missing, aslr = [], []
    if header.Magic != pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS:
        missing.append("not a 64-bit (PE32+) image")
    if not flags & pefile.DLL_CHARACTERISTICS["IMAGE_DLLCHARACTERISTICS_NX_COMPAT"]:
        missing.append("DEP (NX compatible)")
    if not flags & pefile.DLL_CHARACTERISTICS["IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE"]:
        aslr.append("ASLR (dynamic base)")
    if not flags & pefile.DLL_CHARACTERISTICS["IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA"]:
        aslr.append("high-entropy ASLR")
    # Without its relocations the loader cannot move an image, whatever the
    # flags above say.
    if (pe.FILE_HEADER.Characteristics & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_RELOCS_STRIPPED"]
            or header.DATA_DIRECTORY[RELOCATIONS].Size == 0):
        aslr.append("relocatable image (its relocations were stripped)")
    if pe.FILE_HEADER.PointerToSymbolTable or pe.FILE_HEADER.NumberOfSymbols:
        missing.append("stripped (a symbol table is left)")
    names = [section.Name.rstrip(b"\0").decode("latin-1") for section in pe.sections]
    debug = [name for name in names if name.startswith((".debug", ".zdebug", "/"))]
    if debug:
        missing.append("no debugging information (sections %s)" % ", ".join(debug))
    if header.DATA_DIRECTORY[DEBUG_DIRECTORY].Size:
        missing.append("no debug directory (it points at debugging information)")
    return missing, aslr


def main(arguments):
    require_aslr = True
    failed = False
    for argument in arguments:
        if argument == "--no-aslr":
            require_aslr = False
            continue
        missing, aslr = findings(argument)
        if require_aslr:
            missing += aslr
        name = argument.rsplit("/", 1)[-1]
        if missing:
            failed = True
            print("FAIL %s lacks: %s" % (name, "; ".join(missing)))
        elif aslr:
            print("ok   %s: DEP, no debugging information; without %s" % (name, "; ".join(aslr)))
        else:
            print("ok   %s: high-entropy ASLR, relocatable, DEP, no debugging information" % name)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
