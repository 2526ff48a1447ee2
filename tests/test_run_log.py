"""The opt-in run log: what a run appends to the file JOBFACT_LOG names, and that the console and
the exit code are those of a run without it."""

import datetime
import fcntl
import os
import re
import resource
import shutil
import struct
import subprocess
import tempfile
import unittest

from frozen_clock import frozen_at
from test_reliability import namespace_mounts_work
from job_scratch import JOBFACT, Job, cut_off, invoice


VERSION = os.environ.get("JOBFACT_VERSION", "")
# Every line: the run's id (process id, 64 random bits and start time), then the fact.
LINE = re.compile(r"^(\[\d+-[0-9a-f]{16} \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\]) (.*)$")
HEAD = re.compile(r"^jobfact (\S+): inici$")
F_OFD_SETLK = getattr(fcntl, "F_OFD_SETLK", 37)  # Linux
# Root without the capabilities that let it read any folder or write any file: a mode-000 folder
# or a read-only log stops it as it stops a user.
WITHOUT_CAPABILITIES = ["setpriv", "--inh-caps=-all", "--ambient-caps=-all", "--bounding-set=-all",
                        "--"]
# A 64 KiB file system holding the log (8,092 bytes: 100 bytes short of its second page) and a
# filler that takes every other page, so that no record of the run fits whole.
FULL_DISK = r"""
mount -t tmpfs -o size=64k tmpfs "$SMALL" || exit 99
cp "$OLD" "$SMALL/run.log"
head -c 1000000 /dev/zero > "$SMALL/filler" 2>/dev/null
"$@"; code=$?
cp "$SMALL/run.log" "$OUT"
exit $code
"""


def old_lines(size):
    """Earlier records of `size` bytes: whole lines of "x"."""
    lines, rest = divmod(size, 100)
    return (b"x" * 99 + b"\n") * lines + (b"x" * (rest - 1) + b"\n" if rest else b"")


# A run as process 1 of a pid namespace of its own, as in a container (root needs no user namespace).
OWN_PIDS = ["unshare", "-pf", "--mount-proc"] if os.geteuid() == 0 else \
    ["unshare", "-rpf", "--mount-proc"]


def pid_namespaces_work():
    try:
        return subprocess.run(OWN_PIDS + ["true"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0
    except OSError:
        return False


class RunLogTest(unittest.TestCase):
    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="jobfact-log-")
        self.addCleanup(shutil.rmtree, self.base, True)
        self.s = Job(self.base, packer=None)
        self.log = os.path.join(self.base, "run.log")
        self.day = self.s.day(3)

    def run_both(self):
        """Runs without and with the log; the console and exit code must be the same."""
        without = self.s.run()
        with_log = self.s.run(env=self.s.environment(JOBFACT_LOG=self.log))
        self.assertEqual(with_log, without)
        return with_log

    def records(self):
        """The facts of each run's record, in the order the runs started; every line must carry
        its run's id, and a run's head must be its first line."""
        with open(self.log, encoding="utf-8") as f:
            text = f.read()
        self.assertTrue(text.endswith("\n"))
        records = {}
        for line in text.splitlines():
            match = LINE.match(line)
            self.assertIsNotNone(match, line)
            run, fact = match.groups()
            self.assertEqual(run in records, not HEAD.match(fact), line)
            records.setdefault(run, []).append(fact)
        return list(records.values())

    def test_a_record_of_the_run(self):
        s = self.s
        s.install_packer()
        doc = s.root + "DOCUMENT/"
        held = s.put("DOCUMENT/a.xml", invoice(self.day))
        chosen = s.put("DOCUMENT/b.xml", invoice(self.day))
        s.put("DOCUMENT/c.xml", invoice("2001-01-01"))
        os.makedirs(doc + "q\rx")
        s.put("DOCUMENT/q\rx/z.xml", invoice(self.day))
        holder = open(held, "rb")
        self.addCleanup(holder.close)
        fcntl.flock(holder, fcntl.LOCK_EX)

        code, out = self.run_both()
        self.assertEqual(code, 0)
        self.assertIn(chosen, out)
        self.assertNotIn(held, out)

        [record] = self.records()
        self.assertEqual(HEAD.match(record[0]).group(1), VERSION)
        cut = cut_off().isoformat()
        self.assertEqual(record[1:6], [
            "arrel de dades: " + s.root,
            "carpeta temporal: " + s.tmp + "\\",  # the job's own text, "\\" appended
            "carpeta de programes: " + s.exe,
            "data de tall: " + cut,
            "no es troba: " + s.root + "Nuro.ini",
        ])
        self.assertEqual(record[6:9], [
            "nom passat per alt: " + doc + "q<0D>x (caràcters de control)",
            # The suite's 70 gathers several causes: the system's code says it was the lock.
            "no llegit: " + held + ": 70 accés denegat o fitxer bloquejat per un altre programa"
            " (sistema: errno 11 EAGAIN)",
            "documents: 3 llistats, 1 seleccionat, 1 no llegit",
        ])
        self.assertEqual(record[9:11], ["paquetador: " + s.exe + "JOBTAR.EXE ha acabat amb el codi 0",
                                        "resultat: 0 (fet)"])
        self.assertRegex(record[11], r"^durada: \d+\.\d{3} s$")
        self.assertEqual(len(record), 12)

        # A second run appends a record of its own.
        holder.close()
        s.run(env=s.environment(JOBFACT_LOG=self.log))
        records = self.records()
        self.assertEqual(len(records), 2)
        self.assertEqual(records[0], record)
        self.assertIn("documents: 3 llistats, 2 seleccionats, 0 no llegits", records[1])

    def test_missing_packer_and_a_job_file_not_written(self):
        s = self.s
        job = s.put("JOBTAR.INI", b"[Tar]\r\n", s.tmp)
        os.chmod(job, 0o444)  # read-only: neither removed nor replaced
        code, _ = self.run_both()
        self.assertEqual(code, 0)
        [record] = self.records()
        words = "70 accés denegat o fitxer bloquejat per un altre programa"
        self.assertIn("no escrit: " + s.tmp + "\\JOBTAR.INI [Tar] Archive: " + words, record)
        self.assertIn("no escrit: " + s.tmp + "\\JOBTAR.INI [Tar] Send: " + words, record)
        self.assertFalse(any("JOBHTTP.INI" in line for line in record))
        self.assertIn("paquetador no iniciat: " + s.tmp + "\\JOBTAR.INI: aquesta execució no l'ha "
                      "escrit sencer", record)
        # With the job files written, the missing packer is what the log tells.
        os.chmod(job, 0o644)
        self.run_both()
        self.assertIn("paquetador: " + s.exe + "JOBTAR.EXE no s'ha pogut iniciar: 53 fitxer no trobat"
                      " (sistema: errno 2 ENOENT)",
                      self.records()[1])

    def run_job(self, log=None, wrapper=(), file_size_limit=None, **extra):
        """The job's exit code, standard output and standard error."""
        s = self.s
        env = s.environment(JOBFACT_LOG=log, **extra)

        def limit_file_size():
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))

        done = subprocess.run([*wrapper, JOBFACT], env=env, cwd=self.base, capture_output=True,
                              timeout=60, preexec_fn=limit_file_size if file_size_limit else None)
        return done.returncode, done.stdout, done.stderr

    def test_a_log_that_cannot_be_written_never_changes_the_run(self):
        s = self.s
        s.install_packer()
        s.put("DOCUMENT/b.xml", invoice(self.day))
        fifo = os.path.join(self.base, "fifo")
        os.mkfifo(fifo)
        log = os.path.join(self.base, "run.log")
        limit = 1_000_000

        def existing(content, mode=0o644):
            def make():
                with open(log, "wb") as f:
                    f.write(content)
                os.chmod(log, mode)
                return log
            return make

        out = os.path.join(self.base, "out.log")
        small = os.path.join(self.base, "small")
        os.makedirs(small)
        full_disk = {"wrapper": ["unshare", "-rm", "sh", "-c", FULL_DISK, "sh"],
                     "SMALL": small, "OLD": log, "OUT": out}
        as_user = WITHOUT_CAPABILITIES if os.geteuid() == 0 else []
        def turn_kept_by_another_writer():
            make = existing(old_lines(300))()
            holder = os.open(make, os.O_RDWR)
            self.addCleanup(os.close, holder)
            # The turn the job's writers take: a write lock on the byte before the largest offset.
            fcntl.fcntl(holder, F_OFD_SETLK, struct.pack("hhqqi4x", fcntl.F_WRLCK, os.SEEK_SET,
                                                         2**63 - 2, 1, 0))
            return make

        cases = [
            # name, makes the log and gives its name, how the job runs, the log as the job sees it
            # (when not the made name), what may be appended: nothing, whole lines of the run, or
            # a line end for an earlier line cut off and then whole lines
            ("FIFO", lambda: fifo, {}, None, "nothing"),
            ("folder", lambda: s.exe, {}, None, "nothing"),
            ("device that is always full", lambda: "/dev/full", {}, None, "nothing"),
            ("read-only file", existing(old_lines(300), 0o444), {"wrapper": as_user}, None,
             "nothing"),
            ("past the file-size limit", existing(old_lines(limit + 100_000)),
             {"file_size_limit": limit}, None, "nothing"),
            # The first write does not fit, a short one does, the last ones do not.
            ("the file-size limit reached within the record", existing(old_lines(limit - 150)),
             {"file_size_limit": limit}, None, "whole lines"),
            ("full disk", existing(old_lines(8092)), full_disk, os.path.join(small, "run.log"),
             "whole lines"),
            # Its turn waited for about 2 seconds per write, then given up.
            ("turn kept by another writer", turn_kept_by_another_writer, {}, None, "nothing"),
            ("earlier line cut off", existing(old_lines(300)[:-30]), {}, None,
             "line end, whole lines"),
        ]
        for name, make, how, seen_as, appended in cases:
            with self.subTest(name):
                if how is full_disk and not namespace_mounts_work():
                    self.skipTest("no private mount namespace here")
                for path in (log, out):
                    if os.path.exists(path):
                        os.chmod(path, 0o644)
                        os.remove(path)
                made = make()
                plain = self.run_job(**how)
                before_listing = sorted(os.listdir(self.base))
                before = self.content(out if how is full_disk else made)
                self.assertEqual(self.run_job(seen_as or made, **how), plain)
                self.assertEqual(plain[0], 0)
                self.assertEqual(sorted(os.listdir(self.base)), before_listing)
                after = self.content(out if how is full_disk else made)
                if appended == "nothing":
                    self.assertEqual(after, before)
                    continue
                self.assertTrue(after.startswith(before))
                appended_bytes = after[len(before):]
                if appended == "line end, whole lines":
                    self.assertEqual(appended_bytes[:1], b"\n")
                    appended_bytes = appended_bytes[1:]
                    self.assertTrue(appended_bytes)
                self.assert_whole_lines_of_one_run(appended_bytes)

    def test_a_log_in_a_missing_folder_is_said_once_on_the_console(self):
        self.s.install_packer()
        self.s.put("DOCUMENT/b.xml", invoice(self.day))
        plain = self.run_job()
        log = os.path.join(self.base, "missing", "run.log")
        code, out, err = self.run_job(log)
        said = ("Registre no escrit: no existeix la carpeta de JOBFACT_LOG (" + log + ")\n").encode()
        # Each of the record's writes fails; the console says so once, first, and is otherwise
        # that of a run without the log.
        self.assertTrue(out.startswith(said), out)
        self.assertEqual(out.count(said), 1)
        self.assertEqual((code, out.replace(said, b""), err), plain)
        self.assertFalse(os.path.exists(os.path.join(self.base, "missing")))

    def content(self, path):
        """A regular file's bytes; for anything else its type, which must not change."""
        if not os.path.lexists(path):
            return None
        mode = os.lstat(path).st_mode
        if not os.path.isfile(path):
            return oct(mode)
        with open(path, "rb") as f:
            return f.read()

    def assert_whole_lines_of_one_run(self, appended):
        self.assertTrue(appended == b"" or appended.endswith(b"\n"), appended)
        runs = set()
        for line in appended.decode().splitlines():
            match = LINE.match(line)
            self.assertIsNotNone(match, line)
            runs.add(match.group(1))
        self.assertLessEqual(len(runs), 1)

    def test_runs_side_by_side_keep_their_lines_apart(self):
        s = self.s
        s.install_packer()  # it takes 0.3 s, so the runs overlap
        runs = []
        for i in range(4):  # four companies, each with its own data root and temporary folder
            # (runs over one data root would take turns at its documents, each read without
            # sharing, and one could find a document held by another)
            root = os.path.join(self.base, f"root{i}") + "/"
            for n in range(6):
                s.put(f"DOCUMENT/f{n}.xml", invoice(self.day), folder=root)
            tmp = os.path.join(self.base, f"tmp{i}") + "/"
            os.makedirs(tmp)
            env = s.environment(JOBROOT=root, JOBTMP=tmp, JOBFACT_LOG=self.log)
            runs.append(subprocess.Popen([JOBFACT], env=env, cwd=self.base,
                                         stdout=subprocess.DEVNULL))
        for run in runs:
            self.assertEqual(run.wait(60), 0)
        records = self.records()  # each line tied to its run by the run's id
        self.assertEqual(len(records), 4)
        for record in records:
            self.assertEqual(HEAD.match(record[0]).group(1), VERSION)
            self.assertEqual(len(record), 10, record)
            self.assertEqual(record[6], "documents: 6 llistats, 6 seleccionats, 0 no llegits")
            self.assertRegex(record[9], r"^durada: \d+\.\d{3} s$")

    @unittest.skipUnless(pid_namespaces_work(), "no private pid namespace here")
    def test_runs_in_containers_of_their_own_get_ids_of_their_own(self):
        # Each run is process 1 of its own pid namespace and the wall clock stands still: neither
        # the process number nor the start time tells these runs apart.
        env = self.s.environment(JOBFACT_LOG=self.log,
                                 **frozen_at(datetime.datetime(2026, 3, 10, 10, 0, 0)))
        if "ASAN_OPTIONS" in env:
            # The leak checker fails to start its tracer in process 1 of a pid namespace when a
            # library is preloaded (errno 12); the other tests check for leaks.
            env["ASAN_OPTIONS"] += ":detect_leaks=0"
        for _ in range(40):
            pair = [subprocess.Popen(OWN_PIDS + [JOBFACT], env=env, cwd=self.base,
                                     stdout=subprocess.DEVNULL) for _ in range(2)]
            for run in pair:
                self.assertEqual(run.wait(60), 0)
        records = self.records()  # a run's head must open its id's record: no id is taken twice
        self.assertEqual(len(records), 80)
        with open(self.log, encoding="utf-8") as f:
            ids = {LINE.match(line).group(1) for line in f}
        self.assertEqual(len(ids), 80)
        self.assertTrue(all(i.startswith("[1-") and i.endswith(" 2026-03-10 10:00:00.000]")
                            for i in ids), ids)

    def test_names_and_folders_passed_over_are_logged_with_their_reason(self):
        s = self.s
        doc = s.root + "DOCUMENT/"
        s.put("DOCUMENT/x\udcffy.xml", invoice("2001-01-01"))
        s.put("DOCUMENT/z\u0141.xml", invoice(self.day))
        s.put("DOCUMENT/b.xml", invoice(self.day))
        # A folder whose path passes the system's 4,096 bytes, made a step at a time.
        deep, too_long = doc.rstrip("/"), None
        folder = os.open(deep, os.O_RDONLY | os.O_DIRECTORY)
        for _ in range(20):
            name = "carpeta-de-factures-" + "x" * 200
            deep += "/" + name
            if too_long is None and len(deep.encode()) >= 4096:
                too_long = deep
            os.mkdir(name, dir_fd=folder)
            inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=folder)
            os.close(folder)
            folder = inner
        os.close(folder)
        self.assertIsNotNone(too_long)
        code, _ = self.run_both()
        self.assertEqual(code, 0)
        [record] = self.records()
        passed_over = [line for line in record if line.startswith("nom passat per alt: ")]
        self.assertEqual(sorted(passed_over), sorted([
            "nom passat per alt: " + doc + "x<FF>y.xml (no cap a la pàgina de codis)",
            "nom passat per alt: " + doc + "z\u0141.xml (no cap a la pàgina de codis)",
            "nom passat per alt: " + too_long + " (camí massa llarg)",
        ]))
        self.assertIn("documents: 1 llistat, 1 seleccionat, 0 no llegits", record)

    def test_a_document_folder_that_cannot_be_listed_is_logged(self):
        words = "70 accés denegat o fitxer bloquejat per un altre programa (sistema: errno 13 EACCES)"
        cases = {
            "a file": ("no és una carpeta", None),
            "no rights": ("no s'ha pogut llistar: " + words, 0),
            # The suite's 75 alone would not say what the system said: its own code goes beside.
            "a link round to itself": ("no s'ha pogut llistar: 75 error d'accés al fitxer o al"
                                       " camí (sistema: errno 40 ELOOP)", "loop"),
        }
        for name, (why, mode) in cases.items():
            with self.subTest(name):
                base = tempfile.mkdtemp(prefix="jobfact-log-", dir=self.base)
                s = Job(base, packer=None)
                log = os.path.join(base, "run.log")
                if mode is None:
                    s.put("DOCUMENT", invoice(self.day))
                elif mode == "loop":
                    os.symlink("DOCUMENT", s.root + "DOCUMENT")
                else:
                    s.put("DOCUMENT/a.xml", invoice(self.day))
                    os.chmod(s.root + "DOCUMENT", mode)
                    self.addCleanup(os.chmod, s.root + "DOCUMENT", 0o755)
                # Root keeps its rights here only with the capability to pass over file modes.
                env = s.environment(PACKER_RECORD=None, JOBFACT_LOG=log)
                done = subprocess.run(WITHOUT_CAPABILITIES + [JOBFACT], env=env, cwd=base,
                                      stdout=subprocess.DEVNULL, timeout=60)
                self.assertEqual(done.returncode, 0)
                with open(log, encoding="utf-8") as f:
                    record = [LINE.match(line).group(2) for line in f.read().splitlines()]
                self.assertIn("nom passat per alt: " + s.root + "DOCUMENT (" + why + ")", record)
                self.assertIn("documents: 0 llistats, 0 seleccionats, 0 no llegits", record)

    def test_documents_of_a_folder_that_cannot_be_searched_are_logged_unread(self):
        # A folder that may be read but not searched: its names are listed, but neither a document
        # nor a link among them can be looked at or opened. Each is told with the system's code.
        s = self.s
        doc = s.root + "DOCUMENT/"
        s.put("DOCUMENT/a.xml", invoice(self.day))
        s.put("elsewhere.xml", invoice(self.day))
        os.symlink(s.root + "elsewhere.xml", doc + "b.xml")
        os.chmod(doc, 0o444)
        self.addCleanup(os.chmod, doc, 0o755)
        env = s.environment(JOBFACT_LOG=self.log)
        done = subprocess.run(WITHOUT_CAPABILITIES + [JOBFACT], env=env, cwd=self.base,
                              stdout=subprocess.DEVNULL, timeout=60)
        self.assertEqual(done.returncode, 0)
        [record] = self.records()
        why = ": 70 accés denegat o fitxer bloquejat per un altre programa (sistema: errno 13 EACCES)"
        self.assertEqual([line for line in record if line.startswith("no llegit: ")],
                         ["no llegit: " + doc + "a.xml" + why, "no llegit: " + doc + "b.xml" + why])
        self.assertIn("documents: 2 llistats, 0 seleccionats, 2 no llegits", record)

    def test_a_relative_data_root_and_log_are_taken_from_the_start_folder(self):
        # The job changes into its data root: what the user gave is read from where the job was
        # started, once.
        s = self.s
        s.install_packer()
        chosen = s.put("DOCUMENT/a.xml", invoice(self.day))
        code, out = s.run(env=s.environment(JOBROOT="root/", JOBFACT_LOG="run.log"))
        self.assertEqual(code, 0)
        self.assertIn(chosen, out)
        self.assertEqual(s.read("LIST.TMP"), (chosen + "\r\n").encode())
        self.assertFalse(os.path.exists(s.root + "run.log"))
        [record] = self.records()
        self.assertIn("arrel de dades: " + s.root, record)
        self.assertIn("documents: 1 llistat, 1 seleccionat, 0 no llegits", record)
        self.assertEqual(s.packer_log()[:2], ["ran", "cwd=" + s.root.rstrip("/")])


if __name__ == "__main__":
    unittest.main()
