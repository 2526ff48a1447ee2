"""The opt-in run log: what a run appends to the file JOBFACT_LOG names, and that the console and
the exit code are those of a run without it."""

import datetime
import fcntl
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from test_run import JOBFACT, Scratch, cut_off, invoice

# Root without the capabilities that let it read any folder: a mode-000 folder stops it as it stops
# a user.
WITHOUT_CAPABILITIES = ["setpriv", "--inh-caps=-all", "--ambient-caps=-all", "--bounding-set=-all",
                        "--"]

VERSION = os.environ.get("JOBFACT_VERSION", "")
HEAD = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} jobfact (\S+): inici$")


class RunLogTest(unittest.TestCase):
    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="jobfact-log-")
        self.addCleanup(shutil.rmtree, self.base, True)
        self.s = Scratch(self.base)
        self.log = os.path.join(self.base, "run.log")
        self.day = (cut_off(datetime.date.today()) + datetime.timedelta(days=3)).isoformat()

    def run_both(self):
        """Runs without and with the log; the console and exit code must be the same."""
        without = self.s.run()
        with_log = self.s.run({"JOBFACT_LOG": self.log})
        self.assertEqual(with_log, without)
        return with_log

    def records(self):
        with open(self.log, encoding="utf-8") as f:
            text = f.read()
        self.assertTrue(text.endswith("\n"))
        records = []
        for line in text.splitlines():
            if HEAD.match(line):
                records.append([])
            records[-1].append(line)
        return records

    def test_a_record_of_the_run(self):
        s = self.s
        s.install_packer()
        doc = s.root + "DOCUMENT/"
        held = s.write("DOCUMENT/a.xml", invoice(self.day))
        chosen = s.write("DOCUMENT/b.xml", invoice(self.day))
        s.write("DOCUMENT/c.xml", invoice("2001-01-01"))
        os.makedirs(doc + "q\rx")
        s.write("DOCUMENT/q\rx/z.xml", invoice(self.day))
        holder = open(held, "rb")
        self.addCleanup(holder.close)
        fcntl.flock(holder, fcntl.LOCK_EX)

        code, out = self.run_both()
        self.assertEqual(code, 0)
        self.assertIn(chosen, out)
        self.assertNotIn(held, out)

        [record] = self.records()
        self.assertEqual(HEAD.match(record[0]).group(1), VERSION)
        cut = cut_off(datetime.date.today()).isoformat()
        self.assertEqual(record[1:6], [
            "arrel de dades: " + s.root,
            "carpeta temporal: " + s.tmp + "\\",  # the job's own text, "\\" appended
            "carpeta de programes: " + s.exe,
            "data de tall: " + cut,
            "nom passat per alt: " + doc + "q<0D>x (caràcters de control)",
        ])
        self.assertEqual(record[6:8], [
            "no llegit: " + held + ": 70 accés denegat o fitxer bloquejat per un altre programa",
            "documents: 3 llistats, 1 seleccionat, 1 no llegit",
        ])
        self.assertEqual(record[8], "paquetador: " + s.exe + "JOBTAR.EXE ha acabat amb el codi 0")
        self.assertRegex(record[9], r"^durada: \d+\.\d{3} s$")
        self.assertEqual(len(record), 10)

        # A second run appends a record of its own.
        holder.close()
        s.run({"JOBFACT_LOG": self.log})
        records = self.records()
        self.assertEqual(len(records), 2)
        self.assertEqual(records[0], record)
        self.assertIn("documents: 3 llistats, 2 seleccionats, 0 no llegits", records[1])

    def test_missing_packer_and_a_job_file_not_written(self):
        s = self.s
        job = s.write("JOBTAR.INI", b"[Tar]\r\n", s.tmp)
        os.chmod(job, 0o444)  # read-only: neither removed nor replaced
        code, _ = self.run_both()
        self.assertEqual(code, 0)
        [record] = self.records()
        words = "70 accés denegat o fitxer bloquejat per un altre programa"
        self.assertIn("no escrit: " + s.tmp + "\\JOBTAR.INI [Tar] Archive: " + words, record)
        self.assertIn("no escrit: " + s.tmp + "\\JOBTAR.INI [Tar] Send: " + words, record)
        self.assertFalse(any("JOBHTTP.INI" in line for line in record))
        self.assertIn("paquetador: " + s.exe + "JOBTAR.EXE no s'ha pogut iniciar: 53 fitxer no trobat",
                      record)

    def test_a_log_that_cannot_be_written_is_passed_over(self):
        s = self.s
        s.install_packer()
        s.write("DOCUMENT/b.xml", invoice(self.day))
        fifo = os.path.join(self.base, "fifo")
        os.mkfifo(fifo)
        cases = {
            "missing folder": os.path.join(self.base, "missing", "run.log"),
            "FIFO": fifo,
            "folder": s.exe,
        }
        plain = s.run()
        for name, log in cases.items():
            with self.subTest(name):
                before = sorted(os.listdir(self.base))
                self.assertEqual(s.run({"JOBFACT_LOG": log}), plain)
                self.assertEqual(sorted(os.listdir(self.base)), before)
        self.assertFalse(os.path.exists(os.path.join(self.base, "missing")))

    def test_names_and_folders_passed_over_are_logged_with_their_reason(self):
        s = self.s
        doc = s.root + "DOCUMENT/"
        s.write("DOCUMENT/x\udcffy.xml", invoice("2001-01-01"))
        s.write("DOCUMENT/z\u0141.xml", invoice(self.day))
        s.write("DOCUMENT/b.xml", invoice(self.day))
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
        words = "70 accés denegat o fitxer bloquejat per un altre programa"
        cases = {
            "a file": ("no és una carpeta", None),
            "no rights": ("no s'ha pogut llistar: " + words, 0),
        }
        for name, (why, mode) in cases.items():
            with self.subTest(name):
                base = tempfile.mkdtemp(prefix="jobfact-log-", dir=self.base)
                s = Scratch(base)
                log = os.path.join(base, "run.log")
                if mode is None:
                    s.write("DOCUMENT", invoice(self.day))
                else:
                    s.write("DOCUMENT/a.xml", invoice(self.day))
                    os.chmod(s.root + "DOCUMENT", mode)
                    self.addCleanup(os.chmod, s.root + "DOCUMENT", 0o755)
                # Root keeps its rights here only with the capability to pass over file modes.
                env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "JOBROOT": s.root,
                       "JOBTMP": s.tmp, "JOBEXE": s.exe, "JOBFACT_LOG": log}
                done = subprocess.run(WITHOUT_CAPABILITIES + [JOBFACT], env=env, cwd=base,
                                      stdout=subprocess.DEVNULL, timeout=60)
                self.assertEqual(done.returncode, 0)
                with open(log, encoding="utf-8") as f:
                    record = f.read().splitlines()
                self.assertIn("nom passat per alt: " + s.root + "DOCUMENT (" + why + ")", record)
                self.assertIn("documents: 0 llistats, 0 seleccionats, 0 no llegits", record)

    def test_a_relative_data_root_and_log_are_taken_from_the_start_folder(self):
        # The job changes into its data root: what the user gave is read from where the job was
        # started, once.
        s = self.s
        s.install_packer()
        chosen = s.write("DOCUMENT/a.xml", invoice(self.day))
        code, out = s.run({"JOBROOT": "root/", "JOBFACT_LOG": "run.log"})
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
