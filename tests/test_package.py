#!/usr/bin/env python3
"""The Debian package end to end: CPack makes it from the build folder, dpkg -x unpacks it into a
scratch folder, and the unpacked job, with JOBEXE pointing at the unpacked packer, goes through the
whole-job upload tests of tests/test_upload.py against PHP's built-in server in a private network
namespace.

Environment: JOBFACT_BUILD (the native build folder, holding CPackConfig.cmake).
"""
import os
import re
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

import test_upload

BUILD = Path(os.environ.get("JOBFACT_BUILD", "build")).resolve()
SOURCE = Path(__file__).resolve().parent.parent
VERSION = re.search(r"project\(jobfact VERSION ([0-9.]+)",
                    (SOURCE / "CMakeLists.txt").read_text()).group(1)
SCRATCH = DEB = UNPACKED = None  # made by setUpModule


def setUpModule():
    global SCRATCH, DEB, UNPACKED
    SCRATCH = Path(tempfile.mkdtemp(prefix="package-test-"))
    DEB = SCRATCH / "cpack" / f"jobfact_{VERSION}_amd64.deb"
    UNPACKED = SCRATCH / "unpacked"
    UnpackedJob.job = str(UNPACKED / "usr/bin/jobfact")
    UnpackedJob.programs = str(UNPACKED / "usr/lib/jobfact") + "/"
    made = subprocess.run(["cpack", "--config", str(BUILD / "CPackConfig.cmake"),
                           "-B", str(SCRATCH / "cpack")], capture_output=True, timeout=300)
    if made.returncode != 0:
        raise RuntimeError("cpack failed:\n" + (made.stdout + made.stderr).decode())
    subprocess.run(["dpkg", "-x", str(DEB), str(UNPACKED)], check=True, timeout=60)


def tearDownModule():
    shutil.rmtree(SCRATCH, ignore_errors=True)


class PackageContents(unittest.TestCase):
    def field(self, name):
        return subprocess.run(["dpkg-deb", "-f", str(DEB), name], capture_output=True, check=True,
                              text=True).stdout.strip()

    def test_name_version_and_computed_dependencies(self):
        self.assertEqual(self.field("Package"), "jobfact")
        self.assertEqual(self.field("Version"), VERSION)
        depends = [d.split()[0] for d in self.field("Depends").split(", ")]
        for library in ("libc6", "libarchive13", "libcurl4"):
            self.assertIn(library, depends)

    def test_files_and_their_places(self):
        files = sorted(str(p.relative_to(UNPACKED)) for p in UNPACKED.rglob("*") if not p.is_dir())
        self.assertEqual(files, ["usr/bin/jobfact", "usr/lib/jobfact/JOBTAR.EXE",
                                 "usr/share/doc/jobfact/README"])
        self.assertIn("JOBEXE=/usr/lib/jobfact/",
                      (UNPACKED / "usr/share/doc/jobfact/README").read_text())


class UnpackedJob(test_upload.WholeJob):
    """The whole job's upload tests, run by the unpacked job with the unpacked packer (the paths are
    set by setUpModule)."""


if __name__ == "__main__":
    test_upload.enter_namespace(__file__, {"JOBFACT_BUILD": BUILD / "CPackConfig.cmake"})
    unittest.main()
