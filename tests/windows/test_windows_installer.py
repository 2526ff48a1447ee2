"""The Windows installer under Wine: built by scripts/package-windows from this build's JOBFACT.EXE,
installed with msiexec as an administrator would, run through its wrapper with the settings in
jobfact-local.cmd, upgraded by a newer version and removed. Run by scripts/test-windows."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest
import zipfile

from test_windows_run import JOBFACT, WindowsJobTest, invoice, wine

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
INSTALLED = "C:\\Program Files\\jobfact\\"


def version():
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        return f.read().split("project(jobfact VERSION ")[1].split()[0]


class WindowsInstallerTest(WindowsJobTest):
    @classmethod
    def setUpClass(cls):
        cls.dist = tempfile.mkdtemp(prefix="jobfact-msi-")
        cls.addClassCleanup(shutil.rmtree, cls.dist, ignore_errors=True)
        major, minor, patch = version().split(".")
        cls.versions = (version(), f"{major}.{minor}.{int(patch) + 1}")
        for v in cls.versions:
            made = subprocess.run(
                [os.path.join(SOURCE, "scripts", "package-windows"), "--program", JOBFACT, cls.dist,
                 v], env=dict(os.environ, SOURCE_DATE_EPOCH="1765000000"), capture_output=True,
                text=True, timeout=300)
            assert made.returncode == 0 and not made.stderr, made.stdout + made.stderr

    def setUp(self):
        super().setUp()
        self.installed = os.path.join(os.environ["WINEPREFIX"], "drive_c", "Program Files",
                                      "jobfact")
        self.addCleanup(shutil.rmtree, self.installed, ignore_errors=True)
        for v in self.versions:  # whatever a failed test left installed
            self.addCleanup(self.msiexec, "/x", v)

    def package(self, v, kind="x64.msi"):
        suffix = "win64.zip" if kind == "zip" else kind
        return os.path.join(self.dist, f"jobfact-{v}-{suffix}")

    def msiexec(self, action, v):
        code, transcript = wine(["msiexec", action, self.package(v), "/qn"])
        return code, transcript

    def products(self):
        code, transcript = wine(["reg", "query",
                                 "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                                 "/s"])
        return re.findall(rb"DisplayName\s+REG_SZ\s+(jobfact [0-9.]+)", transcript)

    def test_install_run_upgrade_remove(self):
        old, new = self.versions
        self.assertEqual(self.msiexec("/i", old)[0], 0)
        # The installed files are the zip's, byte for byte.
        with zipfile.ZipFile(self.package(old, "zip")) as archive:
            members = {name: archive.read(name) for name in archive.namelist()}
        installed = {}
        for folder, _, names in os.walk(self.installed):
            for name in names:
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    installed[os.path.relpath(path, self.installed).replace(os.sep, "/")] = f.read()
        self.assertEqual(installed, members)
        self.assertEqual(self.products(), [b"jobfact " + old.encode()])

        # The administrator's settings live in jobfact-local.cmd; nothing in the environment.
        local = os.path.join(self.installed, "jobfact-local.cmd")
        with open(local, "wb") as f:
            f.write(('set "JOBROOT=%s"\r\nset "JOBEXE=%s"\r\nset "JOBTMP=%s"\r\n'
                     % (self.root, self.exe, self.tmp)).encode("cp850"))
        self.write(self.root + "Nuro.ini", b"[Empresa]\r\nNIF=B12345678\r\n")
        self.write(self.root + "DOCUMENT\\a.xml", invoice(self.day(3)))
        env = self.environment()
        for name in ("JOBROOT", "JOBEXE", "JOBTMP"):
            del env[name]
        env["JOBFACT_LOG"] = self.win_base + "run.log"
        code, transcript = wine(["cmd", "/c", INSTALLED + "jobfact.cmd"], env)
        # The stand-in packer ends with 7, a connection that failed: 12 with the exit status on.
        self.assertEqual(code, 12, transcript)
        self.assertEqual(self.packer_log()[0], "ran")
        self.assertIn("a.xml", self.read("LIST.TMP").decode("cp850"))

        # A newer version replaces the older one and keeps the settings.
        self.assertEqual(self.msiexec("/i", new)[0], 0)
        self.assertEqual(self.products(), [b"jobfact " + new.encode()])
        with open(os.path.join(self.installed, "README.txt"), "rb") as f:
            self.assertTrue(f.read().startswith(b"jobfact " + new.encode() + b" for Windows"))
        self.assertTrue(os.path.isfile(local))

        # Removal takes the installed files and leaves the administrator's own.
        self.assertEqual(self.msiexec("/x", new)[0], 0)
        self.assertEqual(self.products(), [])
        left = sorted(os.path.relpath(os.path.join(folder, name), self.installed)
                      for folder, _, names in os.walk(self.installed) for name in names)
        self.assertEqual(left, ["jobfact-local.cmd"])

    def test_the_installer_rebuilds_bit_for_bit(self):
        with tempfile.TemporaryDirectory(prefix="jobfact-msi-again-") as again:
            made = subprocess.run(
                [os.path.join(SOURCE, "scripts", "package-windows"), "--program", JOBFACT, again,
                 self.versions[0]], env=dict(os.environ, SOURCE_DATE_EPOCH="1765000000"),
                capture_output=True, text=True, timeout=300)
            self.assertEqual(made.returncode, 0, made.stderr)
            for kind in ("x64.msi", "zip"):
                with self.subTest(kind=kind):
                    with open(self.package(self.versions[0], kind), "rb") as first, \
                            open(os.path.join(again, os.path.basename(
                                self.package(self.versions[0], kind))), "rb") as second:
                        self.assertEqual(first.read(), second.read())


if __name__ == "__main__":
    unittest.main()
