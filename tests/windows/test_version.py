"""JOBFACT.EXE's version resource read back under Wine with GetFileVersionInfoW: the four texts, the
same version as the Debian package, project()'s in CMakeLists.txt, and the resource tagged with the
language its texts are in, Catalan (0x0403), the one its translation block names. Run by
scripts/test-windows."""

import os
import re
import shlex
import subprocess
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
        # The same holder and year as the licence's.
        with open(os.path.join(SOURCE, "LICENSE")) as f:
            year, holder = re.search(r"^Copyright \(c\) (\d{4}) (.+)$", f.read(), re.M).groups()
        self.assertEqual(values, {
            "Fixed": version + ".0",
            "FileVersion": version,
            "ProductVersion": version,
            "CompanyName": holder,
            "LegalCopyright": "Copyright \u00a9 " + year + " " + holder + ". MIT License",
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

    def test_an_answer_redirected_or_piped_goes_to_standard_output(self):
        # As the system's own tools do: the OEM code page (850) and CR LF, nothing on the console.
        version = project_version()
        help_text = "electr\u00f2niques".encode("cp850")
        cases = [
            # arguments, how standard output leaves, what it must hold
            (["--version"], " >{out}", ("jobfact " + version + "\r\n").encode()),
            (["--help"], " | cat >{out}", b"  JOBROOT      carpeta de dades"),
            (["/?"], " >{out}", b"(vegeu README.txt, la guia per a Windows del zip).\r\n"),
        ]
        for arguments, redirect, expected in cases:
            with self.subTest(arguments=arguments, redirect=redirect):
                with tempfile.TemporaryDirectory() as scratch:
                    out = os.path.join(scratch, "out.txt")
                    command = "wine " + " ".join(shlex.quote(a) for a in [JOBFACT, *arguments])
                    done = subprocess.run(
                        ["script", "-qec", command + redirect.format(out=shlex.quote(out)),
                         "/dev/null"], env=dict(os.environ, SHELL="/bin/sh"),
                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                        stderr=subprocess.STDOUT, timeout=120)
                    with open(out, "rb") as f:
                        answer = f.read()
                self.assertEqual(done.returncode, 0, done.stdout)
                if arguments == ["--version"]:
                    self.assertEqual(answer, expected)
                else:
                    self.assertIn(expected, answer)
                    self.assertIn(help_text, answer)
                    self.assertEqual(answer.count(b"\n"), answer.count(b"\r\n"))
                    self.assertTrue(answer.endswith(b"\r\n"))
                self.assertNotIn(b"jobfact " + version.encode(), done.stdout)

    def test_an_answer_that_cannot_be_written_ends_with_1(self):
        code, transcript = wine([JOBFACT, "--version"], stdout_file="/dev/full")
        self.assertEqual(code, 1, transcript)
        # Wine's console moves the cursor over blanks rather than print them.
        self.assertIn(b"JOBFACT:writeerror:Win32112", transcript.replace(b" ", b""))


if __name__ == "__main__":
    unittest.main()
