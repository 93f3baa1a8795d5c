#!/usr/bin/env python3
"""The manual's links resolve in this tree, and the check finds broken ones.

Usage: check_doc_links_test.py ROOT
"""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_doc_links  # noqa: E402

ROOT = ""


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


class DocLinksTest(unittest.TestCase):
    def test_every_link_of_the_manual_resolves(self):
        self.assertEqual(check_doc_links.check(ROOT), [])

    def test_broken_links_and_paths_are_reported(self):
        with tempfile.TemporaryDirectory() as root:
            write(os.path.join(root, "src", "main.cpp"), "")
            write(os.path.join(root, "README.md"),
                  "[ok](docs/a.md#a-heading) [gone](docs/gone.md) `src/main.cpp` `src/old.cpp`\n"
                  "`src/NAME.cpp` `out/preview.gif`\n```\nsrc/in_a_command.cpp\n```\n")
            write(os.path.join(root, "docs", "a.md"),
                  "# A heading\n\n[back](../README.md) [bad](#no-heading) ![p](pic.png)\n")
            self.assertEqual(sorted(check_doc_links.check(root)), sorted([
                "README.md: link to docs/gone.md: no such file",
                "README.md: `src/old.cpp`: no such file in the tree",
                "docs/a.md: link to #no-heading: no such heading",
                "docs/a.md: link to pic.png: no such file",
            ]))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        sys.exit(2)
    ROOT = sys.argv[1]
    unittest.main(argv=sys.argv[:1])
