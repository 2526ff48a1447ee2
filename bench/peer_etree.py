#!/usr/bin/python3
"""The Python peer: walks a folder tree, parses every *.xml with ElementTree and prints the path of
each document whose IssueDate text is on or after the cut-off."""

import os
import sys
import xml.etree.ElementTree as ET


def main():
    folder, cut_off = sys.argv[1], sys.argv[2]
    out = sys.stdout
    for here, folders, names in os.walk(folder):
        folders.sort()
        for name in sorted(names):
            if not name.lower().endswith(".xml"):
                continue
            path = os.path.join(here, name)
            try:
                issue = ET.parse(path).find(".//IssueDate")
            except (OSError, ET.ParseError):
                continue
            if issue is not None and (issue.text or "") >= cut_off:
                out.write(path + "\n")


if __name__ == "__main__":
    main()
