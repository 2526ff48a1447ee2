#!/usr/bin/env python3
"""The build's check that only src/platform/ includes the back ends' own headers, run on scratch trees:
each case is one file of a tree and whether the check lets it through."""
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


def check(tree):
    return subprocess.run([CMAKE, f"-DROOT={tree}", "-P", str(CHECK)], capture_output=True,
                          text=True, timeout=60)


class PrivateHeaders(unittest.TestCase):
    def test_each_file(self):
        for name, line, allowed in CASES:
            name, line = name.format(**FOLDERS), line.format(**FOLDERS)
            with self.subTest(name=name, line=line), tempfile.TemporaryDirectory() as tree:
                path = Path(tree) / name
                path.parent.mkdir(parents=True)
                path.write_text(f"// a file\n{line}\nint x;\n")
                result = check(tree)
                if allowed:
                    self.assertEqual(result.returncode, 0, result.stderr)
                else:
                    self.assertNotEqual(result.returncode, 0)
                    self.assertIn(f"{name}: {line}", result.stderr)


if __name__ == "__main__":
    unittest.main()
