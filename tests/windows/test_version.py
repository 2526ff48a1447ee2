"""JOBFACT.EXE's version resource read back under Wine with GetFileVersionInfoW: the four texts, the
same version as the Debian package, project()'s in CMakeLists.txt, and the resource tagged with the
language its texts are in, Catalan (0x0403), the one its translation block names. Run by
scripts/test-windows."""

import os
import re
import tempfile
import unittest

from test_windows_run import wine

BUILD = os.environ.get("JOBFACT_WINDOWS_BUILD", "")
JOBFACT = os.path.join(BUILD, "JOBFACT.EXE")
READER = os.path.join(BUILD, "test-programs", "VERSIONINFO.EXE")
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def project_version():
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        return re.search(r"project\(jobfact VERSION ([0-9.]+)", f.read()).group(1)


@unittest.skipUnless(os.path.isfile(JOBFACT) and os.path.isfile(READER), "needs the Windows build")
class VersionResourceTest(unittest.TestCase):
    def test_the_version_resource_carries_the_project_version(self):
        with tempfile.TemporaryDirectory() as scratch:
            out = os.path.join(scratch, "version.txt")
            code, transcript = wine([READER, JOBFACT, out])
            self.assertEqual(code, 0, transcript)
            with open(out, encoding="utf-8") as f:
                lines = [line.split("=", 1) for line in f.read().splitlines()]
        languages = [value for name, value in lines if name == "Language"]
        values = {name: value for name, value in lines if name != "Language"}
        version = project_version()
        self.assertEqual(values, {
            "Fixed": version + ".0",
            "FileVersion": version,
            "ProductVersion": version,
            "FileDescription": "Tramesa de factures electr\u00f2niques",
            "ProductName": "jobfact",
            "Translation": "040304b0",
        })
        self.assertEqual(languages, ["0403"])

    def test_version_and_help_options(self):
        # What the job writes into the console reaches the pseudo-terminal's transcript.
        version = project_version()
        cases = [
            (["--version"], "jobfact " + version),
            (["--help"], "JOBFACT: tramesa de factures electr\u00f2niques (jobfact " + version + ")."),
            (["/?"], "JOBFACT --help     mostra aquesta ajuda (tamb\u00e9 /?)"),
        ]
        for arguments, expected in cases:
            with self.subTest(arguments=arguments):
                code, transcript = wine([JOBFACT, *arguments])
                transcript = transcript.decode("utf-8", "replace")
                self.assertEqual(code, 0, transcript)
                self.assertIn(expected, transcript)
                self.assertNotIn("Localitzant fitxers", transcript)


if __name__ == "__main__":
    unittest.main()
