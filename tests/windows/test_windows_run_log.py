"""The run log of JOBFACT.EXE under Wine: the record a run appends to the file JOBFACT_LOG names,
and the console and exit code of a run without it."""

import os
import re
import shlex
import subprocess

from test_windows_run import JOBFACT, OEM, WindowsJobTest, invoice, wine

HEAD = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} jobfact \S+: inici$")


class WindowsRunLogTest(WindowsJobTest):
    def run_both(self):
        """Runs without and with the log; the console and exit code must be the same."""
        log = self.win_base + "run.log"
        without = wine([JOBFACT], self.environment())
        env = self.environment()
        env["JOBFACT_LOG"] = log
        with_log = wine([JOBFACT], env)
        self.assertEqual(with_log, without)
        return with_log[0], log

    def log_lines(self, log):
        with open(self.unix(log), encoding="utf-8") as f:
            lines = f.read().splitlines()
        self.assertTrue(HEAD.match(lines[0]), lines[0])
        self.assertEqual(sum(1 for line in lines if HEAD.match(line)), 1)
        return lines

    def test_held_document_and_name_outside_the_code_page(self):
        doc = self.root + "DOCUMENT\\"
        self.write(doc + "a.xml", invoice(self.day(3)))
        self.write(doc + "b.xml", invoice(self.day(3)))
        self.write(doc + "\u0141.XML", invoice(self.day(3)))
        self.hold(doc + "a.xml", "none", 60000)
        code, log = self.run_both()
        os.remove(self.held)
        self.assertEqual(code, 0)
        lines = self.log_lines(log)
        self.assertIn("arrel de dades: " + self.root, lines)
        self.assertIn("nom passat per alt: " + doc + "\u0141.XML (no cap a la pàgina de codis)",
                      lines)
        self.assertIn("no llegit: " + doc + "a.xml: 70 accés denegat o fitxer bloquejat per un altre"
                      " programa", lines)
        self.assertIn("documents: 2 llistats, 1 seleccionat, 1 no llegit", lines)
        # The stand-in packer ends with code 7.
        self.assertIn("paquetador: " + self.exe + "JOBTAR.EXE ha acabat amb el codi 7", lines)
        self.assertRegex(lines[-1], r"^durada: \d+\.\d{3} s$")

    def test_missing_packer(self):
        os.remove(self.unix(self.exe + "JOBTAR.EXE"))
        code, log = self.run_both()
        self.assertEqual(code, 0)
        self.assertIn("paquetador: " + self.exe + "JOBTAR.EXE no s'ha pogut iniciar: 53 fitxer no"
                      " trobat", self.log_lines(log))

    def test_log_in_a_missing_folder_is_passed_over(self):
        self.write(self.root + "DOCUMENT\\b.xml", invoice(self.day(3)))
        plain = wine([JOBFACT], self.environment())
        env = self.environment()
        env["JOBFACT_LOG"] = self.win_base + "missing\\run.log"
        self.assertEqual(wine([JOBFACT], env), plain)
        self.assertFalse(os.path.exists(os.path.join(self.base, "missing")))

    def test_a_folder_too_deep_to_open_is_logged(self):
        # A folder whose path passes the 4,096 bytes that Wine's own file system opens, made a
        # step at a time from the Linux side. Wine reports a general failure (75) for it.
        doc = self.root + "DOCUMENT\\"
        self.write(doc + "a.xml", invoice(self.day(3)))
        deep, windows_deep, too_deep = self.unix(doc).rstrip("/"), doc.rstrip("\\"), None
        folder = os.open(deep, os.O_RDONLY | os.O_DIRECTORY)
        for _ in range(20):
            name = "carpeta-de-factures-" + "x" * 200
            deep += "/" + name
            windows_deep += "\\" + name
            if too_deep is None and len(deep.encode()) >= 4096:
                too_deep = windows_deep
            os.mkdir(name, dir_fd=folder)
            inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=folder)
            os.close(folder)
            folder = inner
        with open(os.open("b.xml", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=folder), "wb") as f:
            f.write(invoice(self.day(3)))
        os.close(folder)
        code, log = self.run_both()
        self.assertEqual(code, 0)
        lines = self.log_lines(log)
        self.assertEqual([line for line in lines if line.startswith("nom passat per alt: ")], [
            "nom passat per alt: " + too_deep + " (no s'ha pogut llistar: 75 error d'accés al"
            " fitxer o al camí)"])
        self.assertIn("documents: 1 llistat, 1 seleccionat, 0 no llegits", lines)

    def test_a_document_folder_that_is_a_file_is_logged(self):
        self.write(self.root + "DOCUMENT", invoice(self.day(3)))
        code, log = self.run_both()
        self.assertEqual(code, 0)
        lines = self.log_lines(log)
        self.assertIn("nom passat per alt: " + self.root + "DOCUMENT (no és una carpeta)", lines)
        self.assertIn("documents: 0 llistats, 0 seleccionats, 0 no llegits", lines)

    def test_a_relative_data_root_and_log_are_taken_from_the_start_folder(self):
        # Started in the scratch folder with "Dades & Façana\" as its data root and "run.log" as its
        # log: the job changes into the data root, and both still name what they named at the start.
        doc = self.root + "DOCUMENT\\"
        self.write(doc + "a.xml", invoice(self.day(3)))
        env = self.environment()
        env.update(JOBROOT=self.root[len(self.win_base):], JOBFACT_LOG="run.log")
        command = "wine " + shlex.quote(JOBFACT)
        done = subprocess.run(["script", "-qec", command, "/dev/null"], env=env, cwd=self.base,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=120)
        self.assertEqual(done.returncode, 0)
        self.assertEqual(self.read("LIST.TMP"), (doc + "a.xml\r\n").encode(OEM))
        self.assertFalse(os.path.exists(self.unix(self.root + "run.log")))
        lines = self.log_lines(self.win_base + "run.log")
        self.assertIn("arrel de dades: " + self.root, lines)
        self.assertIn("documents: 1 llistat, 1 seleccionat, 0 no llegits", lines)
        self.assertEqual(self.packer_log()[:2], ["ran", "cwd=" + self.root.rstrip("\\")])
