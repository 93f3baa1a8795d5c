#!/usr/bin/env python3
"""Builds the release package QuorvelHandler-<version>-win32.zip.

The version is the file version in the DLL's own version resource. The zip
holds the DLL without its debug sections, the player's install text, the
public header, both import libraries, the framework example and the effect
examples; the debug information goes into QuorvelHandler-<version>-win32.debug
beside the zip, which the DLL names in its .gnu_debuglink section so that a
debugger finds it when it lies beside the DLL.

Everything is made in a temporary folder inside OUT and renamed into place at
the end: a failed or interrupted run leaves OUT as it was.

Usage: make_package.py --build BUILD_WIN32 --out OUT [--source ROOT] [--objcopy TOOL]
Exit codes: 0 written; 2 a missing or unreadable input, nothing written;
3 the package could not be made or written.
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
FIXED_FILE_INFO_SIGNATURE = struct.pack("<I", 0xFEEF04BD)


class PackageError(Exception):
    def __init__(self, message, code):
        super().__init__(message)
        self.code = code


def dll_version(dll_bytes):
    """The file version of the version resource, as A.B.C.D.

    The fixed part of a version resource starts with its signature
    0xFEEF04BD, followed by the structure version and the file version as
    two 32-bit words (major.minor, build.revision)."""
    at = dll_bytes.find(FIXED_FILE_INFO_SIGNATURE)
    if at < 0 or at + 16 > len(dll_bytes):
        raise PackageError("QuorvelHandler.dll has no version resource", 2)
    high, low = struct.unpack_from("<II", dll_bytes, at + 8)
    return f"{high >> 16}.{high & 0xFFFF}.{low >> 16}.{low & 0xFFFF}"


def inputs(build, source):
    """(path in the zip, file on disk) for every file the zip holds but the DLL."""
    effects = os.path.join(source, "preview", "examples")
    try:
        effect_names = sorted(n for n in os.listdir(effects) if n.endswith(".txt"))
    except OSError as e:
        raise PackageError(f"cannot list {effects}: {e.strerror}", 2) from e
    if not effect_names:
        raise PackageError(f"no effect examples in {effects}", 2)
    files = [
        ("INSTALL.txt", os.path.join(source, "package", "INSTALL.txt")),
        ("sdk/include/quorvel_handler.h", os.path.join(source, "include", "quorvel_handler.h")),
        ("sdk/lib/libQuorvelHandler.dll.a", os.path.join(build, "libQuorvelHandler.dll.a")),
        ("sdk/lib/QuorvelHandler.lib", os.path.join(build, "QuorvelHandler.lib")),
        ("sdk/examples/punch_in.c", os.path.join(source, "examples", "punch_in.c")),
    ]
    files += [(f"effects/{n}", os.path.join(effects, n)) for n in effect_names]
    for _, path in files:
        if not os.path.isfile(path):
            raise PackageError(f"missing {path} (build the win32 preset first)", 2)
    return files


def run(command):
    result = subprocess.run(command, capture_output=True, text=True, check=False)
    if result.returncode != 0:
        raise PackageError(f"{' '.join(command)} failed:\n{result.stderr.strip()}", 3)


def with_crlf(data):
    """Text for Windows players: every line ends in CR LF."""
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def make_package(build, out, source, objcopy):
    dll = os.path.join(build, "QuorvelHandler.dll")
    try:
        with open(dll, "rb") as f:
            dll_bytes = f.read()
    except OSError as e:
        raise PackageError(f"cannot read {dll}: {e.strerror} (build the win32 preset first)",
                           2) from e
    version = dll_version(dll_bytes)
    files = inputs(build, source)
    stem = f"QuorvelHandler-{version}-win32"
    epoch = os.environ.get("SOURCE_DATE_EPOCH", "")
    if epoch and not epoch.isdigit():
        raise PackageError(f"SOURCE_DATE_EPOCH is not a count of seconds: {epoch!r}", 2)
    stamp = (time.gmtime(int(epoch)) if epoch else time.localtime())[:6]
    try:
        os.makedirs(out, exist_ok=True)
        work = tempfile.mkdtemp(prefix=f".{stem}.", dir=out)
    except OSError as e:
        raise PackageError(f"cannot make a work folder in {out}: {e}", 3) from e
    try:
        debug = os.path.join(work, f"{stem}.debug")
        stripped = os.path.join(work, "QuorvelHandler.dll")
        run([objcopy, "--only-keep-debug", dll, debug])
        run([objcopy, "--strip-all", f"--add-gnu-debuglink={debug}", dll, stripped])
        archive = os.path.join(work, f"{stem}.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
            entries = [("QuorvelHandler.dll", stripped)] + files
            for name, path in entries:
                with open(path, "rb") as f:
                    data = f.read()
                if name == "INSTALL.txt":
                    data = with_crlf(data)
                info = zipfile.ZipInfo(f"{stem}/{name}", date_time=max(stamp, (1980, 1, 1, 0, 0, 0)))
                info.compress_type = zipfile.ZIP_DEFLATED
                info.external_attr = 0o644 << 16
                z.writestr(info, data)
        # The debug file first: a zip in place always has its debug file.
        os.replace(debug, os.path.join(out, f"{stem}.debug"))
        os.replace(archive, os.path.join(out, f"{stem}.zip"))
    except OSError as e:
        raise PackageError(f"cannot write the package in {out}: {e}", 3) from e
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return os.path.join(out, f"{stem}.zip")


def main():
    parser = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    parser.add_argument("--build", required=True, help="the win32 build folder")
    parser.add_argument("--out", required=True, help="where the zip and the debug file go")
    parser.add_argument("--source", default=ROOT, help="the source tree (default: this one)")
    parser.add_argument("--objcopy", default="i686-w64-mingw32-objcopy")
    args = parser.parse_args()
    try:
        archive = make_package(args.build, args.out, args.source, args.objcopy)
    except PackageError as e:
        print(f"make_package: {e}", file=sys.stderr)
        return e.code
    with zipfile.ZipFile(archive) as z:
        for info in z.infolist():
            print(f"{info.file_size:9d} {info.compress_size:9d}  {info.filename}")
    print(f"{os.path.getsize(archive):9d}            {archive}")
    debug = archive[: -len(".zip")] + ".debug"
    print(f"{os.path.getsize(debug):9d}            {debug}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
