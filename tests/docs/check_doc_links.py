#!/usr/bin/env python3
"""Every link in README.md and docs/*.md leads somewhere in the tree.

A link ([text](target) or ![alt](target)) to a file must name a file or
folder that exists, relative to the page; one with #anchor must name a
heading of the page it leads to. A path in backticks that starts with one of
the tree's own source folders (`preview/run/read_run.cpp`) must exist too, so
that the manual never sends a reader to a file that has moved. Paths with a
placeholder in capitals (NAME, PRESET, NNNNN) or a wildcard are patterns, not
files; build/, out/ and dist/ are made by the build and are not checked.

Usage: check_doc_links.py ROOT   (prints each broken link; exit 1 if any)
"""
import os
import re
import sys

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
CODE = re.compile(r"`([^`\s]+)`")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*$")
PLACEHOLDER = re.compile(r"[A-Z]{3,}|\*|\.\.\.")


def pages(root):
    """README.md and every page of docs/, the list taken from the tree."""
    found = [os.path.join(root, "README.md")]
    docs = os.path.join(root, "docs")
    found += sorted(os.path.join(docs, n) for n in os.listdir(docs) if n.endswith(".md"))
    return found


def source_folders(root):
    """The tree's top-level folders that hold its sources."""
    made = {"build", "out", "dist"}
    return {n for n in os.listdir(root)
            if os.path.isdir(os.path.join(root, n)) and not n.startswith(".") and n not in made}


def slug(heading):
    """The anchor a Markdown renderer gives a heading, as GitHub makes it."""
    text = re.sub(r"[`*_]", "", heading.strip().lower())
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    found, fenced = set(), False
    for line in lines:
        if line.startswith("```"):
            fenced = not fenced
        match = None if fenced else HEADING.match(line)
        if match:
            found.add(slug(match.group(1)))
    return found


def prose(text):
    """The page without its fenced blocks (commands and sample output)."""
    return re.sub(r"^```.*?^```", "", text, flags=re.S | re.M)


def check_page(root, page, folders):
    problems = []
    with open(page, encoding="utf-8") as f:
        text = f.read()
    here = os.path.dirname(page)
    name = os.path.relpath(page, root)
    for target in LINK.findall(text):
        if re.match(r"[a-z]+:", target):
            continue
        path, _, anchor = target.partition("#")
        full = os.path.normpath(os.path.join(here, path)) if path else page
        if not os.path.exists(full):
            problems.append(f"{name}: link to {target}: no such file")
        elif anchor and full.endswith(".md") and anchor not in anchors(full):
            problems.append(f"{name}: link to {target}: no such heading")
    for code in CODE.findall(prose(text)):
        path = code.rstrip(".,:;)")
        if "/" not in path or path.split("/")[0] not in folders or PLACEHOLDER.search(path):
            continue
        if not os.path.exists(os.path.join(root, path)):
            problems.append(f"{name}: `{code}`: no such file in the tree")
    return problems


def check(root):
    folders = source_folders(root)
    problems = []
    for page in pages(root):
        problems += check_page(root, page, folders)
    return problems


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    problems = check(sys.argv[1])
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
