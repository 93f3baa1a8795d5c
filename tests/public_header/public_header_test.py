#!/usr/bin/env python3
"""The public header declares exactly the DLL's exports, each with its pointer type.

Usage: public_header_test.py HEADER DEF
"""
import re
import sys
import unittest

DECLARATION = re.compile(r"^\s*(?:void\*|qrv_int32)\s+QRV_CDECL\s+(\w+)\s*\(", re.M)
POINTER_TYPE = re.compile(r"^\s*typedef\s+(?:void\*|qrv_int32)\s*\(\s*QRV_CDECL\s*\*\s*(\w+)Proc\s*\)",
                          re.M)


def declared(header):
    return DECLARATION.findall(header)


def pointer_types(header):
    return POINTER_TYPE.findall(header)


def exported(definition):
    """Names under EXPORTS in a module-definition file."""
    names, in_exports = [], False
    for line in definition.splitlines():
        line = line.split(";", 1)[0].strip()
        if not line:
            continue
        if line.upper() == "EXPORTS":
            in_exports = True
        elif in_exports:
            names.append(line.split()[0].split("=", 1)[0].split("@", 1)[0])
    return names


def faults(header, definition):
    """What disagrees between the header and the exports, one line each."""
    routines, types, exports = declared(header), pointer_types(header), exported(definition)
    found = []
    for name in sorted(set(exports) - set(routines)):
        found.append(f"exported but not declared: {name}")
    for name in sorted(set(routines) - set(exports)):
        found.append(f"declared but not exported: {name}")
    for name in sorted(set(routines) - set(types)):
        found.append(f"no pointer type {name}Proc")
    for name in sorted(set(types) - set(routines)):
        found.append(f"pointer type {name}Proc without a routine")
    for name in sorted({n for n in routines if routines.count(n) > 1}):
        found.append(f"declared twice: {name}")
    return found


class PublicHeaderTest(unittest.TestCase):
    header = definition = ""

    def test_header_declares_the_twelve_exports(self):
        self.assertEqual(faults(self.header, self.definition), [])
        self.assertEqual(len(declared(self.header)), 12)

    def test_each_kind_of_disagreement_is_reported(self):
        header = """
qrv_int32 QRV_CDECL SetScreenScale(qrv_int32 mode, qrv_int32 timer, float scale);
void* QRV_CDECL GetQRVFunctionsTable(qrv_int32* count, qrv_int32 slot);
typedef qrv_int32(QRV_CDECL* SetScreenScaleProc)(qrv_int32 mode, qrv_int32 timer, float s);
typedef qrv_int32(QRV_CDECL* SetScreenAngleProc)(qrv_int32 mode, qrv_int32 timer, float d);
"""
        definition = "LIBRARY X.dll\nEXPORTS\n  SetScreenScale ; zoom\n  CheckEngineVersion @2\n"
        self.assertEqual(faults(header, definition), [
            "exported but not declared: CheckEngineVersion",
            "declared but not exported: GetQRVFunctionsTable",
            "no pointer type GetQRVFunctionsTableProc",
            "pointer type SetScreenAngleProc without a routine",
        ])


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        sys.exit(2)
    with open(sys.argv[1], encoding="utf-8") as f:
        PublicHeaderTest.header = f.read()
    with open(sys.argv[2], encoding="utf-8") as f:
        PublicHeaderTest.definition = f.read()
    unittest.main(argv=sys.argv[:1])
