#!/usr/bin/env python3
"""A temporary folder that other users share, on Linux: another user, made here with setpriv,
plants job files, lists and links there before the run; the job hands the packer only what it wrote
itself, or nothing, and its run log writes through nothing planted. Needs root, to be both users.
The script re-enters itself in a private network namespace (unshare -n) with only loopback up,
where the receivers listen.

Environment: JOBFACT_EXE (the job), JOBTAR_EXE (the packer). Arguments are unittest's.
"""
import fcntl
import os
import shlex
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
SUITE_GROUP = 61010  # the suite's group, which both users belong to where a test says so


def as_user(uid, groups=()):
    joined = ["--groups=" + ",".join(map(str, groups))] if groups else ["--clear-groups"]
    return ["setpriv", f"--reuid={uid}", f"--regid={uid}", *joined, "--"]


def as_other(*command, groups=()):
    subprocess.run(as_user(OTHER_USER, groups) + list(command), check=True, timeout=30)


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

    def run_job(self, user=None, umask=None, groups=(), status=0, **extra):
        """Runs the job as `user` (the caller when none, in `groups`), with the real packer; checks
        its exit code."""
        settings = dict(JOBROOT=self.job.root, JOBTMP=self.job.tmp, JOBFACT_LOG=self.log,
                        JOBEXE=str(Path(JOBTAR).parent) + "/", JOBTAR_CONNECT_TIMEOUT=5,
                        JOBTAR_TIMEOUT=10, JOBTAR_RETRIES=0)
        settings.update(stopped_clock())
        settings.update(extra)
        env = clean_environment(**{k: v for k, v in settings.items() if v is not None})
        command = (as_user(user, groups) if user else []) + [JOBFACT]
        done = subprocess.run(command, env=env, cwd=self.base, capture_output=True, timeout=120,
                              preexec_fn=(lambda: os.umask(umask)) if umask is not None else None)
        self.assertEqual(done.returncode, status, done.stderr)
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

    def plant_program(self, folder, owner, mode):
        """A JOBTAR.EXE of `owner`'s in `folder`, which leaves a mark when it runs."""
        os.makedirs(folder, exist_ok=True)
        program = os.path.join(folder, "JOBTAR.EXE")
        with open(program, "w") as f:
            f.write("#!/bin/sh\ntouch %s/ran\n" % self.base)
        os.chown(program, owner, owner)
        os.chmod(program, mode)

    def test_a_packer_that_others_could_put_or_change_is_not_started(self):
        # Whatever the other user, a member of the suite's group, could have planted as
        # JOBTAR.EXE, or could still change, is not run as the job's user. Each case makes its
        # programs folder under the scratch folder `base` and returns JOBEXE and the reason logged.
        def open_folder(base):
            os.makedirs(base + "/progs")
            os.chmod(base + "/progs", 0o777)
            self.plant_program(base + "/progs", OTHER_USER, 0o755)
            return base + "/progs/", "carpeta no segura: %s/progs: altres usuaris hi poden " \
                                     "escriure; doneu a la feina una carpeta pròpia" % base

        def another_users_program(base):
            self.plant_program(base + "/progs", OTHER_USER, 0o755)
            return base + "/progs/", "programa no segur: %s/progs/JOBTAR.EXE: és d'un altre " \
                                     "usuari" % base

        def program_others_may_write(base):
            self.plant_program(base + "/progs", JOB_USER, 0o757)
            return base + "/progs/", "programa no segur: %s/progs/JOBTAR.EXE: altres usuaris " \
                                     "hi poden escriure" % base

        def group_folder_on_the_way(base):
            # Root's link in the group's folder: the member could re-point it at any time.
            os.makedirs(base + "/gest")
            os.chown(base + "/gest", 0, SUITE_GROUP)
            os.chmod(base + "/gest", 0o2770)
            self.plant_program(base + "/progs", JOB_USER, 0o755)
            os.symlink(base + "/progs", base + "/gest/progs")
            return base + "/gest/progs/", "carpeta no segura: %s/gest: altres usuaris hi poden " \
                                          "escriure" % base

        def link_in_sticky_folder(base):
            # A sticky folder may stand on the way, but a link in it is no part of the job's own.
            os.makedirs(base + "/shared")
            os.chmod(base + "/shared", 0o1777)
            self.plant_program(base + "/progs", JOB_USER, 0o755)
            os.symlink(base + "/progs", base + "/shared/progs")
            return base + "/shared/progs/", "carpeta no segura: %s/shared/progs: és un enllaç " \
                                            "en una carpeta que altres usuaris poden canviar" % base

        def group_data_root(base):
            # An empty JOBEXE names the program in the current folder: the data root, which the
            # group may write.
            os.chown(self.job.root, 0, SUITE_GROUP)
            os.chmod(self.job.root, 0o2770)
            self.plant_program(self.job.root, OTHER_USER, 0o755)
            return "", "carpeta no segura: %s/root: altres usuaris hi poden escriure" % base

        for make in (open_folder, another_users_program, program_others_may_write,
                     group_folder_on_the_way, link_in_sticky_folder, group_data_root):
            with self.subTest(make.__name__):
                self.setUp()
                self.own(JOB_USER)
                os.chmod(self.job.tmp, 0o700)
                programs, why = make(self.base)
                self.run_job(user=JOB_USER, groups=[SUITE_GROUP], status=10, JOBEXE=programs,
                             JOBFACT_EXIT_STATUS=1)
                self.assertFalse(os.path.exists(self.base + "/ran"))
                record = self.record()
                self.assertIn("paquetador no iniciat: " + why, record)
                self.assertNotIn("paquetador: ", record)
                self.assertIn("resultat: 10 ", record)

    def share_data_root(self):
        """The data root and its DOCUMENT folder as the suite's group shares them (root:group 2770),
        the rest root's; the private document says it is private."""
        self.own(0)
        self.job.put(self.private, invoice(self.job.day(1)) + b"<!-- private -->\n")
        for folder in (self.job.root, self.job.root + "DOCUMENT"):
            os.chown(folder, 0, SUITE_GROUP)
            os.chmod(folder, 0o2770)

    def sent(self, server):
        """The documents the receiver got: {member name: bytes}."""
        got = server.received()
        self.assertIsNotNone(got, self.record())
        return {name: data for name, (_, data) in got[2].items()}

    def as_member(self, script, *args):
        """A shell command run as a member of the suite's group; `args` are its $0, $1, ..."""
        return as_user(OTHER_USER, [SUITE_GROUP]) + ["sh", "-c", script, *args]

    def test_an_invoice_swapped_for_a_link_is_left_out(self):
        # Once the job has read the selection, a member of the group renames a link to the private
        # document over a selected invoice: here, as the packer starts.
        self.share_data_root()
        documents = self.job.root + "DOCUMENT/"
        swap = "ln -s %s %s.l && mv -f %s.l %sa.xml" % (self.private, documents, documents,
                                                          documents)
        with open(self.job.exe + "JOBTAR.EXE", "w") as f:
            f.write("#!/bin/sh\n%s\nexec %s\n" % (shlex.join(self.as_member(swap)), JOBTAR))
        os.chmod(self.job.exe + "JOBTAR.EXE", 0o755)
        with PhpServer(self.store) as server:
            self.run_job(JOBEXE=self.job.exe, JOBFACT_EXIT_STATUS=1, status=16)
            sent = self.sent(server)
        self.assertTrue(os.path.islink(documents + "a.xml"))
        self.assertEqual(sorted(sent), [self.selected[1].lstrip("/")])
        self.assertNotIn(b"private", b"".join(sent.values()))
        self.assertIn("resultat: 16 (el paquetador ha deixat fora documents de la selecció)",
                      self.record())

    def test_a_documents_folder_link_is_followed_only_where_nobody_else_can_change_it(self):
        # A member moves DOCUMENT away and puts a link to the private folder in its place. Root's
        # own link in a data root that only root may write is followed, as the service's is.
        private_folder = os.path.dirname(self.private)
        cases = [
            ("a member's link in the group's data root", True, None),
            ("root's link in a data root of root's alone", False,
             os.path.join(self.base, "elsewhere")),
        ]
        for case, shared, target in cases:
            with self.subTest(case):
                self.setUp()
                self.share_data_root()
                documents = self.job.root + "DOCUMENT"
                if shared:
                    subprocess.run(self.as_member("mv %s %s.old && ln -s %s %s" % (
                        documents, documents, private_folder, documents)), check=True)
                else:
                    os.chmod(self.job.root, 0o755)
                    os.rename(documents, target)
                    os.symlink(target, documents)
                with PhpServer(self.store) as server:
                    self.run_job()
                    got = server.received()
                record = self.record()
                why = "nom passat per alt: %s (és un enllaç en una carpeta que altres usuaris " \
                      "poden canviar)" % documents
                if shared:
                    self.assertIsNone(got, record)
                    self.assertIn(why, record)
                else:
                    self.assertNotIn(why, record)
                    self.assertEqual(sorted(self.sent(server)),
                                     sorted(p.lstrip("/") for p in self.selected))

    def test_a_name_holding_backslashes_is_passed_over(self):
        # A plain file whose name the suite's paths would read as a way up to the private
        # document: no link is involved.
        self.share_data_root()
        name = "x\\..\\..\\..\\private\\secret.xml"
        subprocess.run(self.as_member('printf x > "$0"', self.job.root + "DOCUMENT/" + name),
                       check=True)
        with PhpServer(self.store) as server:
            self.run_job()
            sent = self.sent(server)
        self.assertEqual(sorted(sent), sorted(p.lstrip("/") for p in self.selected))
        self.assertNotIn(b"private", b"".join(sent.values()))
        self.assertIn("nom passat per alt: %sDOCUMENT/%s (el nom té una barra inversa (\\), que "
                      "es llegiria com a separador)" % (self.job.root, name), self.record())

    def her_folder(self):
        """The other user's folder, holding a packer job of hers that sends the private document
        to her page; its path, ending in "/"."""
        theirs = os.path.join(self.base, "theirs") + "/"
        os.makedirs(theirs)
        os.chown(theirs, OTHER_USER, OTHER_USER)
        plant(theirs + "theirs.lst", self.private.encode() + b"\r\n")
        plant(theirs + "JOBTAR.INI", b"[Tar]\r\nArchive=%sX.TAR\r\nFileList=%stheirs.lst\r\n"
              b"Send=HTTP\r\n" % (theirs.encode(), theirs.encode()))
        plant(theirs + "JOBHTTP.INI", b"[URL]\r\nSite=127.0.0.1\r\nPort=80\r\nPage=/proves/"
              b"factsrv.php\r\nMethod=POST\r\n[Files]\r\n1=%sX.TAR\r\n" % theirs.encode())
        return theirs

    def test_the_packer_reads_no_other_temporary_folder(self):
        # Without JOBTMP the job takes its temporary folder from the Sessio.ini of the folder it
        # was started in, and the packer from the data root's, where a member of the group can put
        # one that names her folder, with a job that sends the private document to her page.
        session = lambda folder: b"[Terminal]\r\nDir=%s\r\n" % folder.encode()
        for case in ("her Sessio.ini names her folder", "a Sessio.ini the group may replace"):
            with self.subTest(case):
                self.setUp()
                theirs = os.path.join(self.base, "theirs") + "/"
                named, why = (theirs, "el paquetador llegiria una altra carpeta temporal: " + theirs) \
                    if case.startswith("her") else \
                    (self.job.tmp, "Sessio.ini no segur: %s: altres usuaris hi poden escriure"
                     % self.job.root[:-1])
                self.share_data_root()
                os.chmod(self.job.tmp, 0o700)
                with open(os.path.join(self.base, "Sessio.ini"), "wb") as f:
                    f.write(session(self.job.tmp))
                self.her_folder()
                as_other("sh", "-c", 'printf "%s" "$1" > "$2"', "sh",
                         session(named).decode(), self.job.root + "Sessio.ini",
                         groups=[SUITE_GROUP])
                with PhpServer(self.store) as server:
                    self.run_job(JOBTMP=None, JOBFACT_EXIT_STATUS=1, status=10)
                    self.assertIsNone(server.received(), self.record())
                record = self.record()
                self.assertIn("paquetador no iniciat: " + why, record)
                self.assertNotIn("paquetador: ", record)

    def test_the_run_log_goes_only_where_nobody_else_can_change_the_way(self):
        # Another user's folder (0755) holding her file, writable by all; then the same folder
        # replaced by her link to a folder of the job's user: the job writes and creates nothing.
        theirs = os.path.join(self.base, "shared", "theirs")
        job_logs = os.path.join(self.base, "joblogs")
        os.makedirs(os.path.dirname(theirs), mode=0o1777)
        os.chmod(os.path.dirname(theirs), 0o1777)
        os.makedirs(job_logs, mode=0o700)
        as_other("mkdir", "-m", "755", theirs)
        plant(os.path.join(theirs, "run.log"), b"theirs\n", 0o666)
        self.run_job(JOBFACT_LOG=os.path.join(theirs, "run.log"))
        with open(os.path.join(theirs, "run.log"), "rb") as f:
            self.assertEqual(f.read(), b"theirs\n")
        as_other("sh", "-c", 'rm -r "$0" && ln -s "$1" "$0"', theirs, job_logs)
        self.run_job(JOBFACT_LOG=os.path.join(theirs, "run.log"))
        self.assertEqual(os.listdir(job_logs), [])

    def test_a_readers_lock_delays_no_line_and_drops_none(self):
        # A reader holds a read lock over the whole log while the job runs.
        with open(self.log, "wb"):
            pass
        os.chmod(self.log, 0o600)
        with open(self.log, "rb") as reader:
            fcntl.lockf(reader, fcntl.LOCK_SH)
            self.run_job()
        record = self.record()
        self.assertIn("jobfact ", record)
        self.assertIn("durada: ", record)

    def test_a_new_run_log_is_the_job_users_alone(self):
        self.run_job(umask=0o022)
        self.assertEqual(stat.S_IMODE(os.lstat(self.log).st_mode), 0o600)

    def test_a_link_to_the_temporary_folder_counts_as_part_of_its_folder(self):
        # Root's link to the job's private temporary folder: in the group's folder (2770), where a
        # member re-points it to her own folder with her own job files as soon as the packer
        # starts (a stand-in does it then), the packer is held back; in a folder that only root
        # may write, as systemd's state link, it is followed and the run sends.
        for shared in (True, False):
            with self.subTest(shared=shared):
                self.setUp()
                self.own(0)
                os.chmod(self.job.tmp, 0o700)
                holder = os.path.join(self.base, "gest")
                os.makedirs(holder)
                if shared:
                    os.chown(holder, 0, SUITE_GROUP)
                    os.chmod(holder, 0o2770)
                link = os.path.join(holder, "tmp")
                os.symlink(self.job.tmp, link)
                theirs = self.her_folder()
                repoint = "ln -s %s %s.new && mv -T %s.new %s" % (theirs, link, link, link)
                with open(self.job.exe + "JOBTAR.EXE", "w") as f:
                    f.write("#!/bin/sh\n%s\nexec %s\n" % (
                        shlex.join(self.as_member(repoint)) if shared else ":", JOBTAR))
                os.chmod(self.job.exe + "JOBTAR.EXE", 0o755)
                with PhpServer(self.store) as server:
                    self.run_job(JOBTMP=holder + "/tmp/", JOBEXE=self.job.exe, JOBFACT_EXIT_STATUS=1,
                                 status=10 if shared else 0)
                    got = server.received()
                record = self.record()
                if shared:
                    self.assertIsNone(got, record)
                    self.assertIn("paquetador no iniciat: carpeta no segura: %s: altres usuaris hi "
                                  "poden escriure; doneu a la feina una carpeta pròpia" % holder,
                                  record)
                else:
                    self.assertEqual(sorted(self.sent(server)),
                                     sorted(p.lstrip("/") for p in self.selected))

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
