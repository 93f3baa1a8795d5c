#!/usr/bin/env python3
"""The release package, made from the win32 build into a temporary folder.

Usage: package_test.py MAKE_PACKAGE WIN32_BUILD SOURCE PE_INFO
"""
import os
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

ARGS = {}


def pe_info(path):
    """The lines of quorvel-pe-info for the image at path."""
    result = subprocess.run([ARGS["pe_info"], path], capture_output=True, text=True, check=False)
    if result.returncode != 0:
        raise AssertionError(f"quorvel-pe-info {path}: {result.stderr.strip()}")
    return result.stdout.splitlines()


def section_names(data):
    """Names of the sections of a PE image, long names resolved."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0", "not a PE image"
    count, = struct.unpack_from("<H", data, pe + 6)
    symbols, symbol_count = struct.unpack_from("<II", data, pe + 12)
    optional_size, = struct.unpack_from("<H", data, pe + 20)
    strings = symbols + 18 * symbol_count
    names = []
    for i in range(count):
        raw = data[pe + 24 + optional_size + 40 * i:][:8].rstrip(b"\0").decode("ascii")
        if raw.startswith("/"):
            at = strings + int(raw[1:])
            raw = data[at:data.index(b"\0", at)].decode("ascii")
        names.append(raw)
    return names


def package(build, out):
    return subprocess.run([sys.executable, ARGS["make_package"], "--build", build, "--out", out,
                           "--source", ARGS["source"]], capture_output=True, text=True,
                          check=False)


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dll = os.path.join(ARGS["build"], "QuorvelHandler.dll")
        if not os.path.isfile(cls.dll):
            raise AssertionError(
                f"{cls.dll} is missing: build the win32 preset first (./run test does)")
        cls.out = tempfile.mkdtemp(prefix="quorvel-package-")
        result = package(ARGS["build"], cls.out)
        assert result.returncode == 0, result.stderr
        info = pe_info(cls.dll)
        cls.version = next(line.split()[1] for line in info if line.startswith("file_version "))
        cls.stem = f"QuorvelHandler-{cls.version}-win32"
        cls.zip_path = os.path.join(cls.out, cls.stem + ".zip")
        cls.debug_path = os.path.join(cls.out, cls.stem + ".debug")
        cls.shipped = os.path.join(cls.out, "shipped.dll")
        with zipfile.ZipFile(cls.zip_path) as z, open(cls.shipped, "wb") as f:
            f.write(z.read(cls.stem + "/QuorvelHandler.dll"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, ignore_errors=True)

    def source(self, *parts):
        with open(os.path.join(ARGS["source"], *parts), "rb") as f:
            return f.read()

    def test_names_carry_the_version_of_the_version_resource(self):
        info = pe_info(self.shipped)
        self.assertIn(f"file_version {self.version}", info)
        self.assertIn(f"product_version {self.version}", info)
        self.assertIn(f"string FileVersion {self.version}", info)
        self.assertIn(f"string ProductVersion {self.version}", info)
        self.assertEqual(sorted(os.listdir(self.out)),
                         sorted([self.stem + ".zip", self.stem + ".debug", "shipped.dll"]))

    def test_zip_holds_the_kit_and_nothing_else(self):
        effects = sorted(n for n in os.listdir(os.path.join(ARGS["source"], "preview", "examples"))
                         if n.endswith(".txt"))
        expected = ["QuorvelHandler.dll", "INSTALL.txt", "sdk/include/quorvel_handler.h",
                    "sdk/lib/libQuorvelHandler.dll.a", "sdk/lib/QuorvelHandler.lib",
                    "sdk/examples/punch_in.c"] + [f"effects/{n}" for n in effects]
        with zipfile.ZipFile(self.zip_path) as z:
            self.assertIsNone(z.testzip())
            self.assertEqual(sorted(z.namelist()), sorted(f"{self.stem}/{n}" for n in expected))
            read = lambda name: z.read(f"{self.stem}/{name}")  # noqa: E731
            self.assertEqual(read("sdk/include/quorvel_handler.h"),
                             self.source("include", "quorvel_handler.h"))
            self.assertEqual(read("sdk/examples/punch_in.c"), self.source("examples", "punch_in.c"))
            for name in effects:
                self.assertEqual(read(f"effects/{name}"),
                                 self.source("preview", "examples", name))
            for library in ("libQuorvelHandler.dll.a", "QuorvelHandler.lib"):
                with open(os.path.join(ARGS["build"], library), "rb") as f:
                    self.assertEqual(read(f"sdk/lib/{library}"), f.read(), library)
            install = read("INSTALL.txt")
            self.assertNotIn(b"\n", install.replace(b"\r\n", b""))
            self.assertEqual(install.replace(b"\r\n", b"\n"), self.source("package", "INSTALL.txt"))

    def test_shipped_dll_has_no_debug_sections_and_names_its_debug_file(self):
        with open(self.shipped, "rb") as f:
            shipped = f.read()
        with open(self.dll, "rb") as f:
            built = f.read()
        with open(self.debug_path, "rb") as f:
            debug = f.read()
        names = section_names(shipped)
        self.assertEqual([n for n in names if n.startswith(".debug")], [])
        self.assertIn(".gnu_debuglink", names)
        self.assertIn((self.stem + ".debug").encode("ascii") + b"\0", shipped)
        self.assertIn(".debug_info", section_names(debug))
        self.assertIn(".debug_info", section_names(built))
        self.assertLess(len(shipped), len(built))
        exports = lambda path: [l for l in pe_info(path) if l.startswith("export ")]  # noqa: E731
        self.assertEqual(exports(self.shipped), exports(self.dll))
        self.assertEqual(len(exports(self.shipped)), 12)

    def test_example_builds_as_its_comment_says_from_the_unpacked_sdk(self):
        # The commands are the comment's own lines that start with the compiler,
        # a trailing backslash joining the next line.
        unpacked = tempfile.mkdtemp(prefix="quorvel-package-sdk-")
        try:
            with zipfile.ZipFile(self.zip_path) as z:
                z.extractall(unpacked)
            sdk = os.path.join(unpacked, self.stem, "sdk")
            with open(os.path.join(sdk, "examples", "punch_in.c"), encoding="utf-8") as f:
                comment = f.read().split("*/", 1)[0]
            lines = [line.strip().lstrip("*").strip() for line in comment.splitlines()]
            commands, joined = [], ""
            for line in lines:
                if joined or line.startswith("i686-w64-mingw32-gcc "):
                    joined += line.rstrip("\\").strip() + " "
                    if not line.endswith("\\"):
                        commands.append(shlex.split(joined))
                        joined = ""
            self.assertEqual(len(commands), 2, lines)
            for command in commands:
                result = subprocess.run(command, cwd=sdk, capture_output=True, text=True,
                                        check=False)
                self.assertEqual(result.returncode, 0, f"{shlex.join(command)}: {result.stderr}")
                program = command[command.index("-o") + 1]
                self.assertTrue(os.path.isfile(os.path.join(sdk, program)), program)
                # Linked by name, the routines come from the DLL's imports; loaded at
                # run time, through LoadLibraryA.
                imports = [l for l in pe_info(os.path.join(sdk, program)) if l.startswith("import ")]
                wanted = ("import QuorvelHandler.dll GetQRVFunctionsTable"
                          if "-DQRV_EXAMPLE_LINKED" in command else "import KERNEL32.dll LoadLibraryA")
                self.assertIn(wanted, imports, program)
        finally:
            shutil.rmtree(unpacked, ignore_errors=True)

    def test_failed_run_leaves_the_earlier_package_alone(self):
        out = tempfile.mkdtemp(prefix="quorvel-package-failed-")
        partial = tempfile.mkdtemp(prefix="quorvel-partial-build-")
        try:
            earlier = os.path.join(out, self.stem + ".zip")
            with open(earlier, "wb") as f:
                f.write(b"the earlier package")
            # A build without the MSVC-style import library.
            for name in ("QuorvelHandler.dll", "libQuorvelHandler.dll.a"):
                shutil.copy(os.path.join(ARGS["build"], name), partial)
            result = package(partial, out)
            self.assertEqual(result.returncode, 2, result.stderr)
            self.assertIn("QuorvelHandler.lib", result.stderr)
            self.assertEqual(os.listdir(out), [self.stem + ".zip"])
            with open(earlier, "rb") as f:
                self.assertEqual(f.read(), b"the earlier package")
            # A tool that fails half-way: exit code 3, and again nothing changes.
            shutil.copy(os.path.join(ARGS["build"], "QuorvelHandler.lib"), partial)
            result = subprocess.run(
                [sys.executable, ARGS["make_package"], "--build", partial, "--out", out,
                 "--source", ARGS["source"], "--objcopy", "false"],
                capture_output=True, text=True, check=False)
            self.assertEqual(result.returncode, 3, result.stderr)
            self.assertEqual(os.listdir(out), [self.stem + ".zip"])
            with open(earlier, "rb") as f:
                self.assertEqual(f.read(), b"the earlier package")
            # A whole run replaces the earlier package.
            self.assertEqual(package(partial, out).returncode, 0)
            with zipfile.ZipFile(earlier) as z:
                self.assertIn(f"{self.stem}/QuorvelHandler.dll", z.namelist())
        finally:
            shutil.rmtree(out, ignore_errors=True)
            shutil.rmtree(partial, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) != 5:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        sys.exit(2)
    ARGS.update(zip(("make_package", "build", "source", "pe_info"), sys.argv[1:]))
    unittest.main(argv=sys.argv[:1])
