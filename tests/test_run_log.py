"""The opt-in run log: what a run appends to the file JOBFACT_LOG names, and that the console and
the exit code are those of a run without it."""

import datetime
import fcntl
import os
import re
import shutil
import tempfile
import unittest

from test_run import Scratch, cut_off, invoice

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


if __name__ == "__main__":
    unittest.main()
