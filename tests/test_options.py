#!/usr/bin/env python3
"""jobfact --version and jobfact --help: recognised only when given alone, exactly so; any other
command line runs the job as none does. Environment: JOBFACT (the built job)."""
import os
import re
import subprocess
import tempfile
import unittest
from pathlib import Path

JOBFACT = os.environ.get("JOBFACT", str(Path(__file__).resolve().parent.parent / "build" / "jobfact"))
VERSION = re.search(r"project\(jobfact VERSION ([0-9.]+)",
                    (Path(__file__).resolve().parent.parent / "CMakeLists.txt").read_text()).group(1)


class Options(unittest.TestCase):
    def run_job(self, *args):
        """Runs the job over an empty scratch data root; returns its result and the files it left in
        the temporary folder."""
        with tempfile.TemporaryDirectory() as scratch:
            root, tmp = Path(scratch, "root"), Path(scratch, "tmp")
            root.mkdir()
            tmp.mkdir()
            env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "JOBROOT": f"{root}/",
                   "JOBTMP": f"{tmp}/", "JOBEXE": f"{scratch}/none/"}
            result = subprocess.run([JOBFACT, *args], env=env, capture_output=True, timeout=60)
            return result, sorted(p.name for p in tmp.iterdir())

    def test_version_and_help(self):
        result, left = self.run_job("--version")
        self.assertEqual((result.returncode, result.stdout, left), (0, f"jobfact {VERSION}\n".encode(), []))
        result, left = self.run_job("--help")
        out = result.stdout.decode()
        self.assertEqual((result.returncode, left), (0, []))
        self.assertTrue(out.startswith(f"jobfact: tramesa de factures electr\u00f2niques (jobfact {VERSION}).\n"), out)
        for name in ("--version", "--help", "JOBROOT", "JOBTMP", "JOBEXE", "JOBFACT_LOG"):
            self.assertIn(name, out)
        self.assertNotIn("/?", out)
        # An 80-column console would show an empty line after a line of 80 characters.
        self.assertLessEqual(max(len(line) for line in out.splitlines()), 79, out)

    def test_an_answer_that_cannot_be_written_ends_with_1(self):
        # As the system's own tools do: exit code 1 and the reason on the error stream.
        for option in ("--version", "--help"):
            for output, reason in ((">/dev/full", "No space left on device"),
                                   (">&-", "Bad file descriptor")):
                with self.subTest(option=option, output=output):
                    done = subprocess.run(["sh", "-c", f'exec "$0" "$1" {output}', JOBFACT, option],
                                          capture_output=True, text=True, timeout=60)
                    self.assertEqual((done.returncode, done.stderr),
                                     (1, f"jobfact: write error: {reason}\n"))

    def test_any_other_command_line_runs_the_job(self):
        for args in [(), ("--Version",), ("--version", "--help"), ("--help", "x"), ("-h",), ("/?",),
                     ("--help=1",), (" --version",), ("",)]:
            with self.subTest(args=args):
                result, left = self.run_job(*args)
                self.assertEqual(result.returncode, 0)
                self.assertIn(b"Localitzant fitxers...\n", result.stdout)
                self.assertIn(b"Enviant fitxers...\n", result.stdout)
                self.assertLessEqual({"LIST.TMP", "JOBTAR.INI", "JOBHTTP.INI"}, set(left))


if __name__ == "__main__":
    unittest.main()
