#!/usr/bin/env python3
"""Checks the links between the README and the pages of docs/: every
relative link of README.md and docs/*.md names a file or folder that exists,
every #anchor names a heading of the page it points into (as the heading's
anchor is made on the usual hosts: lower case, punctuation dropped, blanks
made hyphens, a repeated one numbered), and the README links every page of
docs/, so that each is one step from it. Links inside code are not links.
Prints page:line: what is wrong for each fault and exits 1 when there is any.

Usage: tests/docs/links.py [root]
"""
import os
import re
import sys

LINK = re.compile(r"\[([^\]]*)\]\(([^)\s]+)\)")


def slug(heading):
    """The anchor of a heading's text."""
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # a link counts by its text
    text = text.replace("`", "").strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def prose_lines(path):
    """(line number, text, text with inline code blanked) of each line
    outside fenced code."""
    fenced = False
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if line.lstrip().startswith("```"):
                fenced = not fenced
                continue
            if not fenced:
                text = line.rstrip("\n")
                yield number, text, re.sub(r"`[^`]*`", "``", text)


def anchors(path):
    """Every anchor the page's headings give."""
    seen = {}
    result = set()
    for _, text, _ in prose_lines(path):
        m = re.match(r"#{1,6}\s+(.*?)\s*#*\s*$", text)
        if not m:
            continue
        base = slug(m.group(1))
        n = seen.get(base, 0)
        seen[base] = n + 1
        result.add(base if n == 0 else f"{base}-{n}")
    return result


def main():
    default = os.path.join(os.path.dirname(__file__), "..", "..")
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else default)
    docs = os.path.join(root, "docs")
    pages = [os.path.join(root, "README.md")] + sorted(
        os.path.join(docs, p) for p in os.listdir(docs) if p.endswith(".md"))
    faults = []
    cache = {}
    linked_from_readme = set()
    for page in pages:
        here = os.path.dirname(page)
        for number, _, line in prose_lines(page):
            for m in LINK.finditer(line):
                target = m.group(2)
                if re.match(r"[a-z]+:", target):
                    continue  # a web address: not ours to check
                path, _, anchor = target.partition("#")
                dest = os.path.normpath(os.path.join(here, path)) if path else page
                where = f"{os.path.relpath(page, root)}:{number}"
                if not os.path.exists(dest):
                    faults.append(f"{where}: {target}: no such file")
                    continue
                if page == pages[0]:
                    linked_from_readme.add(dest)
                if not anchor:
                    continue
                if not dest.endswith(".md"):
                    faults.append(f"{where}: {target}: an anchor into a file that is no page")
                    continue
                if dest not in cache:
                    cache[dest] = anchors(dest)
                if anchor not in cache[dest]:
                    faults.append(f"{where}: {target}: {os.path.relpath(dest, root)} has no heading "
                                  f"with the anchor #{anchor}")
    for page in pages[1:]:
        if page not in linked_from_readme:
            faults.append(f"README.md: no link to {os.path.relpath(page, root)}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
