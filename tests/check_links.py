#!/usr/bin/env python3
"""Checks that every relative link of the Markdown pages under FOLDER leads
to a file inside FOLDER, and every #anchor to a heading of its page (as
GitHub makes anchors from headings). Prints each broken link; exits 1 when
there is one.

usage: check_links.py FOLDER
"""

import os
import re
import sys

LINK = re.compile(r"\]\(([^)\s]+)\)")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*#*\s*$")


def anchors(path):
    """The anchors a page's headings give, outside fenced code."""
    found, fenced = set(), False
    with open(path, encoding="utf-8") as page:
        for line in page:
            if line.startswith("```"):
                fenced = not fenced
                continue
            match = None if fenced else HEADING.match(line)
            if match:
                text = re.sub(r"[`*_\[\]()]", "", match.group(1)).strip().lower()
                found.add(re.sub(r"[^\w\- ]", "", text).replace(" ", "-"))
    return found


def main(folder):
    folder = os.path.realpath(folder)
    broken = []
    for root, _, files in os.walk(folder):
        for name in files:
            if not name.endswith(".md"):
                continue
            page = os.path.join(root, name)
            fenced = False
            with open(page, encoding="utf-8") as text:
                for number, line in enumerate(text, 1):
                    if line.startswith("```"):
                        fenced = not fenced
                    if fenced:
                        continue
                    for target in LINK.findall(line):
                        if re.match(r"^[a-z]+:", target):
                            continue  # a web address
                        file_part, _, anchor = target.partition("#")
                        resolved = os.path.realpath(os.path.join(root, file_part)) if file_part else page
                        where = f"{os.path.relpath(page, folder)}:{number}: {target}"
                        if not resolved.startswith(folder + os.sep) or not os.path.isfile(resolved):
                            broken.append(where + " (no such file here)")
                        elif anchor and resolved.endswith(".md") and anchor not in anchors(resolved):
                            broken.append(where + " (no such heading)")
    for line in broken:
        print(line)
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
