#!/usr/bin/env python3
"""The build's include rules, run on scratch trees: only src/platform/ includes the back ends' own
headers (each case one file and whether the check lets it through), and no folders include each
other, two directly or more in a circle (each case a few files and the cycle the check must name,
if any)."""
import os
import subprocess
import tempfile
import unittest
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent
CHECK = SOURCE / "cmake" / "private_headers.cmake"
CMAKE = os.environ.get("CMAKE_COMMAND", "cmake")

# The back ends' folders are filled in when the cases run, so that this file names none of them.
FOLDERS = {"posix": "posix", "win32": "win32"}
CASES = [
    # (file, line, allowed)
    ("src/platform/{posix}/files.cc", '#include "platform/{posix}/native.h"', True),
    ("src/platform/{win32}/console_test.cc", '#include "platform/{win32}/wide_text.h"', True),
    ("src/platform/system_path_test.cc", '#include "platform/system_path.h"', True),
    ("src/common/text_lines.cc", '#include "platform/files.h"', True),
    ("tools/jobtar/pack.cc", '#include <sys/stat.h>', True),
    ("tools/jobtar/pack.cc", '#include "platform/{posix}/native.h"', False),
    ("tools/jobtar/upload.cc", '  #  include <platform/{win32}/native.h>', False),
    ("src/dispatch/job_files.h", '#include "../platform/{posix}/native.h"', False),
    ("tests/windows/hold_file.cc", '#include "platform/{win32}/wide_text.h"', False),
    ("bench/micro_bench.cc", '#include "platform/{posix}/native.h"', False),
    ("fuzz/fuzz_support.c", '#include "platform/{posix}/native.h"', False),
]

FOLDER_CASES = [
    # (files as (name, included header), the cycle of folders that include each other or None)
    ([("src/common/text_lines.cc", "platform/files.h"),
      ("src/platform/posix/files.cc", "platform/error_numbers.h")], None),
    ([("src/common/text_lines.h", "platform/files.h"),
      ("src/platform/posix/files.cc", "common/error_numbers.h")], "common -> platform -> common"),
    ([("src/dates/date_text.cc", "session/session_settings.h"),
      ("src/session/session_settings.cc", "dates/packed_digits.h")], "dates -> session -> dates"),
    # Tests count too: a platform test that drives a whole run ties the layer to the run.
    ([("src/dispatch/dispatch_run.cc", "platform/clock.h"),
      ("src/platform/win32/console_test.cc", "dispatch/dispatch_run.h")], "dispatch -> platform -> dispatch"),
    # One way through a third folder is no cycle; the tools and tests sit on top.
    ([("src/dispatch/job_files.cc", "profile/profile_read.h"),
      ("src/profile/profile_read.cc", "common/text_lines.h"),
      ("tools/jobtar/pack.cc", "profile/profile_read.h"),
      ("tests/support/test_support.cc", "platform/files.h"),
      ("src/main.cc", "dispatch/dispatch_run.h")], None),
    # A cycle through three folders, named from its first folder in name order.
    ([("src/common/text_lines.cc", "profile/profile_read.h"),
      ("src/profile/profile_read.cc", "dates/date_text.h"),
      ("src/dates/date_text.cc", "common/fixed_text.h")], "common -> profile -> dates -> common"),
    # A folder that leads into a cycle without lying on it is not part of what is named.
    ([("bench/micro_bench.cc", "profile/profile_read.h"),
      ("src/profile/profile_read.cc", "dates/date_text.h"),
      ("src/dates/date_text.cc", "session/session_settings.h"),
      ("src/session/session_settings.cc", "profile/profile_read.h")],
     "dates -> session -> profile -> dates"),
]


def write_tree(tree, files):
    for name, line in files:
        path = Path(tree) / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(f"// a file\n{line}\nint x;\n")


def check(tree):
    return subprocess.run([CMAKE, f"-DROOT={tree}", "-P", str(CHECK)], capture_output=True,
                          text=True, timeout=60)


class PrivateHeaders(unittest.TestCase):
    def test_each_file(self):
        for name, line, allowed in CASES:
            name, line = name.format(**FOLDERS), line.format(**FOLDERS)
            with self.subTest(name=name, line=line), tempfile.TemporaryDirectory() as tree:
                write_tree(tree, [(name, line)])
                result = check(tree)
                if allowed:
                    self.assertEqual(result.returncode, 0, result.stderr)
                else:
                    self.assertNotEqual(result.returncode, 0)
                    self.assertIn(f"{name}: {line}", result.stderr)

    def test_folders_depend_one_way(self):
        for files, cycle in FOLDER_CASES:
            with self.subTest(files=files), tempfile.TemporaryDirectory() as tree:
                write_tree(tree, [(name, f'#include "{header}"') for name, header in files])
                result = check(tree)
                if cycle is None:
                    self.assertEqual(result.returncode, 0, result.stderr)
                else:
                    self.assertNotEqual(result.returncode, 0)
                    self.assertIn(f"{cycle}:", result.stderr)


if __name__ == "__main__":
    unittest.main()
