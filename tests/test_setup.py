#!/usr/bin/env python3
"""What a checkout asks of the machine and of its place: scripts/setup serves an ordinary user once
root has installed the packages (each step checks only what it needs, commands of /usr/sbin at their
path), and the tests reach the programs they run as other users from a checkout that only root can
enter (/root, mode 0700).

Environment: JOBFACT_EXE (the job).
"""
import os
import re
import shutil
import stat
import subprocess
import tempfile
import unittest
from pathlib import Path

from job_scratch import ancestors, reachable

SOURCE = Path(__file__).resolve().parent.parent
JOBFACT = os.path.abspath(os.environ.get("JOBFACT_EXE", "jobfact"))
VERSION = re.search(r"project\(jobfact VERSION ([0-9.]+)",
                    (SOURCE / "CMakeLists.txt").read_text()).group(1)
AS_NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"]


@unittest.skipUnless(os.geteuid() == 0, "needs root, to act as another user")
class OrdinaryUser(unittest.TestCase):
    def setUp(self):
        self.scratch = Path(tempfile.mkdtemp(prefix="setup-test-"))
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        self.scratch.chmod(0o755)

    def test_each_step_is_ready_without_root_once_installed(self):
        # A copy, so that the user reaches it wherever the checkout is; the PATH of a user's login.
        script = self.scratch / "setup"
        shutil.copy(SOURCE / "scripts/setup", script)
        script.chmod(0o755)
        env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "HOME": str(self.scratch), "LANG": "C.UTF-8"}
        for steps in (["build", "package"], ["build", "demo"], ["build", "windows"], ["systemd"],
                      []):
            with self.subTest(steps=steps):
                done = subprocess.run(AS_NOBODY + [str(script), *steps], env=env,
                                      capture_output=True, text=True, timeout=120)
                self.assertEqual((done.returncode, done.stdout + done.stderr), (0, ""))
        done = subprocess.run(AS_NOBODY + [str(script), "deploy"], env=env, capture_output=True,
                              text=True, timeout=60)
        self.assertEqual(done.returncode, 2)
        self.assertIn("setup: no step deploy", done.stderr)

    def test_a_program_in_a_private_checkout_runs_as_another_user(self):
        private = self.scratch / "root" / "checkout" / "build"
        private.mkdir(parents=True)
        (self.scratch / "root").chmod(0o700)
        shutil.copy(JOBFACT, private / "jobfact")
        (private / "jobfact").chmod(0o755)
        as_nobody = {"user": 65534, "group": 65534, "extra_groups": []}
        # As it stands, the user cannot even start it.
        with self.assertRaises(PermissionError):
            subprocess.run([str(private / "jobfact"), "--version"], timeout=60, **as_nobody)
        runnable = reachable(str(private / "jobfact"))
        done = subprocess.run([runnable, "--version"], capture_output=True, timeout=60, **as_nobody)
        self.assertEqual((done.returncode, done.stdout), (0, f"jobfact {VERSION}\n".encode()))
        # The folders on its way are root's and nobody else writes them (a programs folder the job
        # accepts); a program that every user already reaches is used in place.
        for folder in ancestors(os.path.dirname(runnable)):
            info = os.stat(folder)
            self.assertEqual((folder, info.st_uid, info.st_mode & 0o022), (folder, 0, 0))
        self.assertEqual(reachable(runnable), runnable)


if __name__ == "__main__":
    unittest.main()
