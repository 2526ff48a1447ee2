"""The run log of JOBFACT.EXE under Wine: the record a run appends to the file JOBFACT_LOG names,
and the console and exit code of a run without it."""

import os
import re

from test_windows_run import JOBFACT, WindowsJobTest, invoice, wine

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

