#!/usr/bin/env python3
"""A temporary folder that other users share, on Linux: another user, made here with setpriv,
plants job files, lists and links there before the run; the job hands the packer only what it wrote
itself, or nothing, and its run log writes through nothing planted. Needs root, to be both users.
The script re-enters itself in a private network namespace (unshare -n) with only loopback up,
where the receivers listen.

Environment: JOBFACT_EXE (the job), JOBTAR_EXE (the packer). Arguments are unittest's.
"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from job_scratch import Job, invoice, reachable, stopped_clock
from test_upload import JOBFACT, JOBTAR, PhpServer, clean_environment

# Run by the users of the shared folder, who may not reach the build folder.
JOBFACT, JOBTAR = reachable(JOBFACT), reachable(JOBTAR)

NAMESPACE_MARK = "SHARED_FOLDER_TEST_IN_NAMESPACE"
JOB_USER = 61001    # the job's user
OTHER_USER = 61002  # the other user of the shared folder


def as_user(uid):
    return ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", "--"]


def as_other(*command):
    subprocess.run(as_user(OTHER_USER) + list(command), check=True, timeout=30)


def plant(path, data, mode=0o644):
    """A file of the other user's, made by that user."""
    as_other("sh", "-c", f'printf "%s" "$1" > "$2" && chmod {mode:o} "$2"', "sh",
             data.decode("latin-1"), path)


@unittest.skipUnless(os.geteuid() == 0, "needs root, to run as two users")
class SharedFolderTest(unittest.TestCase):
    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="jobfact-shared-")
        self.addCleanup(shutil.rmtree, self.base, True)
        os.chmod(self.base, 0o755)
        self.job = Job(self.base)
        self.store = Path(self.base) / "rebut"
        # A document the job's user alone may read, outside the data root: what a planted list
        # would have the packer send.
        self.private = os.path.join(self.base, "private", "secret.xml")
        self.job.put(self.private, invoice(self.job.day(1)))
        self.selected = [self.job.put("DOCUMENT/a.xml", invoice(self.job.day(0))),
                         self.job.put("DOCUMENT/b.xml", invoice(self.job.day(1)))]
        self.job.put("Nuro.ini", b"[Empresa]\r\nNIF=B1\r\n[Enviament]\r\nServidor=127.0.0.1\r\n")
        self.log = os.path.join(self.base, "log", "run.log")
        os.makedirs(os.path.dirname(self.log))

    def own(self, user):
        """Gives the installation and the private document to `user`; the temporary folder is then
        made shared by the test itself."""
        for folder, subfolders, names in os.walk(self.base):
            for name in [folder] + [os.path.join(folder, n) for n in subfolders + names]:
                if name != self.base:
                    os.chown(name, user, user, follow_symlinks=False)
        os.chmod(os.path.dirname(self.private), 0o700)
        os.chmod(self.private, 0o600)

    def run_job(self, user=None, umask=None, **extra):
        """Runs the job as `user` (the caller when none), with the real packer."""
        settings = dict(JOBROOT=self.job.root, JOBTMP=self.job.tmp, JOBFACT_LOG=self.log,
                        JOBEXE=str(Path(JOBTAR).parent) + "/", JOBTAR_CONNECT_TIMEOUT=5,
                        JOBTAR_TIMEOUT=10, JOBTAR_RETRIES=0)
        settings.update(stopped_clock())
        settings.update(extra)
        env = clean_environment(**settings)
        command = (as_user(user) if user else []) + [JOBFACT]
        done = subprocess.run(command, env=env, cwd=self.base, capture_output=True, timeout=120,
                              preexec_fn=(lambda: os.umask(umask)) if umask is not None else None)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.decode("latin-1")

    def record(self):
        with open(self.log, encoding="utf-8") as f:
            return f.read()

    def test_planted_job_files_are_not_handed_to_the_packer(self):
        # The other user plants both job files in a sticky folder, with a list of their own that
        # names the private document and their own receiver. The sticky bit keeps the job from
        # replacing them.
        self.own(JOB_USER)
        os.chmod(self.job.tmp, 0o1777)
        os.chown(self.job.tmp, 0, 0)
        tmp = self.job.tmp
        planted = {
            "theirs.lst": self.private.encode() + b"\r\n",
            "JOBTAR.INI": b"[Tar]\r\nArchive=%sX.TAR\r\nFileList=%stheirs.lst\r\nSend=HTTP\r\n"
                          % (tmp.encode(), tmp.encode()),
            "JOBHTTP.INI": b"[URL]\r\nSite=127.0.0.1\r\nPort=80\r\nPage=/proves/factsrv.php\r\n"
                           b"Method=POST\r\n[Files]\r\n1=%sX.TAR\r\n" % tmp.encode(),
        }
        for name, data in planted.items():
            plant(tmp + name, data)
        # This run's own upload would go to 127.0.0.2, where nothing listens.
        self.job.put("Nuro.ini", b"[Enviament]\r\nServidor=127.0.0.2\r\n")
        os.chown(self.job.root + "Nuro.ini", JOB_USER, JOB_USER)
        with PhpServer(self.store) as theirs:
            self.run_job(user=JOB_USER)
            self.assertIsNone(theirs.received())
        for name, data in planted.items():
            self.assertEqual(self.job.read(name), data)
        record = self.record()
        for name in ("JOBTAR.INI", "JOBHTTP.INI"):
            self.assertIn("no escrit: %s\\%s [" % (tmp, name), record)
            self.assertIn("paquetador no iniciat: %s\\%s: aquesta execució no l'ha escrit sencer"
                          % (tmp, name), record)
        self.assertNotIn("paquetador: ", record)
        self.assertFalse(any(n.endswith(".TAR") for n in os.listdir(tmp)))

    def test_another_users_list_is_not_written_through(self):
        # A list of the other user's, writable by all, in a shared folder without the sticky bit:
        # the other user rewrites it once the job has written it (here, as the packer starts) to
        # name the private document.
        self.own(0)
        os.chmod(self.job.tmp, 0o777)
        plant(self.job.tmp + "LIST.TMP", b"", 0o666)
        rewrite = (f'printf "%s\\r\\n" "{self.private}" > "{self.job.tmp}LIST.TMP"')
        packer = self.job.exe + "JOBTAR.EXE"
        with open(packer, "w") as f:
            f.write("#!/bin/sh\n%s sh -c '%s'\nexec %s\n" % (" ".join(as_user(OTHER_USER)),
                                                          rewrite, JOBTAR))
        with PhpServer(self.store) as server:
            self.run_job(JOBEXE=self.job.exe)
            self.assertIsNone(server.received())
        # The job wrote a list of its own, which the other user can neither read nor change.
        info = os.lstat(self.job.tmp + "LIST.TMP")
        self.assertEqual((info.st_uid, stat.S_IMODE(info.st_mode)), (0, 0o600))
        self.assertEqual(self.job.read("LIST.TMP"), "".join(p + "\r\n" for p in self.selected)
                         .encode())
        folder = self.job.tmp.rstrip("/")
        self.assertIn("paquetador no iniciat: carpeta no segura: %s: altres usuaris hi poden "
                      "escriure" % folder, self.record())

    def test_the_run_log_writes_through_nothing_planted(self):
        # Root runs the job with its log in a sticky folder that the other user can write.
        outside = os.path.join(self.base, "outside.txt")
        with open(outside, "wb") as f:
            f.write(b"root's own\n")
        folder = os.path.join(self.base, "logs")
        os.makedirs(folder, mode=0o1777)
        os.chmod(folder, 0o1777)
        log = os.path.join(folder, "run.log")
        cases = {
            "a link to root's file": lambda: as_other("ln", "-s", outside, log),
            "the other user's file, writable by all": lambda: plant(log, b"theirs\n", 0o666),
        }
        for case, make in cases.items():
            with self.subTest(case):
                if os.path.lexists(log):
                    os.unlink(log)
                make()
                before = os.lstat(log)
                self.run_job(JOBFACT_LOG=log)
                after = os.lstat(log)
                self.assertEqual((after.st_ino, after.st_uid, after.st_size),
                                 (before.st_ino, before.st_uid, before.st_size))
                with open(outside, "rb") as f:
                    self.assertEqual(f.read(), b"root's own\n")
        with self.subTest("nothing planted"):
            os.unlink(log)
            self.run_job(JOBFACT_LOG=log)
            self.assertEqual(os.lstat(log).st_uid, 0)
            with open(log, encoding="utf-8") as f:
                self.assertIn("durada: ", f.read())

    def test_a_private_folder_under_a_wide_umask_still_sends(self):
        # The job's user alone may read and write every work file and the archive, whatever the
        # umask, so nothing stands in the packer's way.
        for umask in (0o002, 0o000):
            with self.subTest(umask=oct(umask)):
                self.setUp()
                self.own(JOB_USER)
                os.chmod(self.job.tmp, 0o700)
                with PhpServer(self.store) as server:
                    self.run_job(user=JOB_USER, umask=umask)
                    got = server.received()
                self.assertIsNotNone(got, self.record())
                _, _, members = got
                self.assertEqual(sorted("/" + name for name in members), self.selected)
                made = ["DIR.TMP", "LIST.TMP", "JOBTAR.INI", "JOBHTTP.INI"]
                made += [n for n in os.listdir(self.job.tmp) if n.endswith(".TAR")]
                self.assertEqual(len(made), 5, os.listdir(self.job.tmp))
                for name in made:
                    info = os.lstat(self.job.tmp + name)
                    self.assertEqual((info.st_uid, stat.S_IMODE(info.st_mode)),
                                     (JOB_USER, 0o600), name)


def enter_namespace():
    """Runs this script again in a private network namespace with loopback up. As root only: a
    user namespace would map no second user."""
    if os.environ.get(NAMESPACE_MARK) == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return
    for name, path in (("JOBFACT_EXE", JOBFACT), ("JOBTAR_EXE", JOBTAR)):
        if not os.path.exists(path):
            sys.exit(f"{name} must name the built program (got {path!r})")
    if os.geteuid() != 0:
        return  # the tests skip themselves
    os.environ[NAMESPACE_MARK] = "1"
    os.execvp("unshare", ["unshare", "-n", sys.executable, str(Path(__file__).resolve()),
                          *sys.argv[1:]])


if __name__ == "__main__":
    enter_namespace()
    unittest.main()
