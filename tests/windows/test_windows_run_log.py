"""The run log of JOBFACT.EXE under Wine: the record a run appends to the file JOBFACT_LOG names,
and the console and exit code of a run without it."""

import os
import re

from test_windows_run import JOBFACT, OEM, WindowsJobTest, invoice, wine

# Every line: the run's id (process id, 64 random bits and start time), then the fact.
LINE = re.compile(r"^(\[\d+-[0-9a-f]{16} \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\]) (.*)$")
HEAD = re.compile(r"^jobfact \S+: inici$")


class WindowsRunLogTest(WindowsJobTest):
    def run_both(self):
        """Runs without and with the log; the console and exit code must be the same."""
        log = self.win_base + "run.log"
        return self.run_both_into(log)[0], log

    def run_both_into(self, log):
        """run_both with the log given; the exit code and the console."""
        without = wine([JOBFACT], self.environment())
        env = self.environment()
        env["JOBFACT_LOG"] = log
        with_log = wine([JOBFACT], env)
        self.assertEqual(with_log, without)
        return with_log

    def log_lines(self, log):
        """The facts of the one record in the log, each line carrying the same run id and ending
        with CR LF, as Windows' own tools read lines."""
        with open(self.unix(log), "rb") as f:
            raw = f.read()
        self.assertTrue(raw.endswith(b"\r\n"), raw[-80:])
        self.assertEqual(raw.count(b"\n"), raw.count(b"\r\n"))
        self.assertEqual(raw.count(b"\r"), raw.count(b"\r\n"))
        matches = [LINE.match(line) for line in raw.decode("utf-8").split("\r\n")[:-1]]
        self.assertTrue(all(matches))
        self.assertEqual(len({m.group(1) for m in matches}), 1)
        lines = [m.group(2) for m in matches]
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
                      " programa (sistema: Win32 32)", lines)
        self.assertIn("documents: 2 llistats, 1 seleccionat, 1 no llegit", lines)
        # The stand-in packer ends with code 7.
        self.assertIn("paquetador: " + self.exe + "JOBTAR.EXE ha acabat amb el codi 7", lines)
        self.assertRegex(lines[-1], r"^durada: \d+\.\d{3} s$")

    def test_each_unread_document_is_logged_with_its_own_system_code(self):
        # A document held by another program (a sharing violation, Win32 32) is read again by the
        # job's own thread after the readers, and keeps its code; a FIFO listed after it is no disk
        # file, which the system did not refuse: its 75 has no system code, and none of the other's.
        doc = self.root + "DOCUMENT\\"
        self.write(doc + "a.xml", invoice(self.day(3)))
        self.write(doc + "b.xml", invoice(self.day(3)))
        os.mkfifo(self.unix(doc + "c.xml"))
        self.hold(doc + "a.xml", "none", 60000)
        code, log = self.run_both()
        os.remove(self.held)
        self.assertEqual(code, 0)
        lines = self.log_lines(log)
        self.assertEqual([line for line in lines if line.startswith("no llegit: ")], [
            "no llegit: " + doc + "a.xml: 70 accés denegat o fitxer bloquejat per un altre programa"
            " (sistema: Win32 32)",
            "no llegit: " + doc + "c.xml: 75 error d'accés al fitxer o al camí"])

    def test_a_run_that_could_not_send_anything_is_no_success_when_asked(self):
        # As an administrator may set a task up: the data root without its closing separator; and
        # a folder named Sessio.ini in the temporary folder.
        self.write(self.root + "Nuro.ini", b"[Empresa]\r\nNIF=B12345678\r\n")
        self.write(self.root + "DOCUMENT\\a.xml", invoice(self.day(3)))
        os.makedirs(self.unix(self.tmp + "Sessio.ini"))
        log = self.win_base + "run.log"
        env = self.environment()
        env.update(JOBROOT=self.root.rstrip("\\"), JOBFACT_LOG=log, JOBFACT_EXIT_STATUS="1")
        code, transcript = wine([JOBFACT], env)
        self.assertEqual(code, 14, transcript)
        self.assertEqual(self.packer_log(), [])
        lines = self.log_lines(log)
        self.assertIn("no es troba: " + self.root.rstrip("\\") + "DOCUMENT", lines)
        self.assertIn("no llegit: " + self.tmp + "Sessio.ini: 70 accés denegat o fitxer bloquejat "
                      "per un altre programa (sistema: Win32 5)", lines)
        self.assertIn("paquetador no iniciat: la configuració de la feina és incompleta", lines)
        self.assertEqual(lines[-2], "resultat: 14 (la configuració de la feina és incompleta)")

    def test_missing_packer(self):
        os.remove(self.unix(self.exe + "JOBTAR.EXE"))
        code, log = self.run_both()
        self.assertEqual(code, 0)
        self.assertIn("paquetador: " + self.exe + "JOBTAR.EXE no s'ha pogut iniciar: 53 fitxer no"
                      " trobat (sistema: Win32 2)", self.log_lines(log))

    def test_log_in_a_missing_folder_is_said_once_on_the_console(self):
        self.write(self.root + "DOCUMENT\\b.xml", invoice(self.day(3)))
        plain_code, plain = wine([JOBFACT], self.environment())
        env = self.environment()
        env["JOBFACT_LOG"] = self.win_base + "Registres d'enguany\\run.log"
        code, transcript = wine([JOBFACT], env)
        said = ("Registre no escrit: no existeix la carpeta de JOBFACT_LOG (" + self.win_base
                + "Registres d'enguany\\run.log)").encode()

        def unwrapped(text):  # the terminal's transcript, its line breaks and wraps taken out
            return text.replace(b"\r\r\n", b"")

        # The record's three writes fail alike; the console says so once, before the run's own
        # messages, which are those of a run without the log.
        transcript = unwrapped(transcript)
        self.assertEqual(transcript.count(said), 1, transcript)
        self.assertLess(transcript.index(said), transcript.index(b"Localitzant fitxers..."))
        self.assertEqual((code, transcript.replace(said, b"")), (plain_code, unwrapped(plain)))
        self.assertFalse(os.path.exists(os.path.join(self.base, "Registres d'enguany")))

    def test_a_missing_temporary_folder_is_named_in_one_line(self):
        self.write(self.root + "DOCUMENT\\b.xml", invoice(self.day(3)))
        env = self.environment()
        missing = self.win_base + "no hi és\\"
        env.update(JOBTMP=missing, JOBFACT_LOG=self.win_base + "run.log")
        self.assertEqual(wine([JOBFACT], env)[0], 0)
        lines = self.log_lines(self.win_base + "run.log")
        self.assertEqual([line for line in lines if "carpeta temporal" in line],
                         ["carpeta temporal: " + missing,
                          "no es troba la carpeta temporal: " + missing])

    def test_a_log_that_reaches_the_file_size_limit_gets_whole_lines(self):
        # Wine writes through the Unix file, so the process's file-size limit cuts a write that
        # crosses it short; the job takes the cut bytes back. The log stops fewer bytes short of
        # the limit than the shortest of the record's writes, so that each of them crosses it:
        # one that ended exactly at the limit would leave the next to start there, and the
        # system ends a Unix process that writes at its limit. The limit is set in bytes by
        # prlimit: the shell's ulimit -f counts in 1024 bytes in bash and in 512 in a POSIX sh.
        self.write(self.root + "DOCUMENT\\b.xml", invoice(self.day(3)))
        log = self.win_base + "run.log"
        limit = 1000 * 1024
        old = b"x" * (limit - 21) + b"\n"  # 20 bytes short; a line's run id alone is longer
        self.write(log, old)

        def run(env):
            # The Wine server runs before the limit is set, so that it never works under it.
            return wine([JOBFACT], env,
                        before=f"wineserver -p30 2>/dev/null; exec prlimit --fsize={limit} ")

        plain = run(self.environment())
        env = self.environment()
        env["JOBFACT_LOG"] = log
        self.assertEqual(run(env), plain)
        self.assertEqual(plain[0], 0)
        with open(self.unix(log), "rb") as f:
            content = f.read()
        self.assertTrue(content.startswith(old))
        appended = content[len(old):]
        self.assertTrue(appended == b"" or appended.endswith(b"\n"), appended)
        self.assertLessEqual(len(content), limit)
        self.assertEqual(len({LINE.match(line).group(1)
                              for line in appended.decode().splitlines()}), min(1, len(appended)))

    def test_an_earlier_line_cut_off_is_ended_first(self):
        log = self.win_base + "run.log"
        self.write(log, b"abans\nllarga i tallad")
        code, _ = self.run_both_into(log)
        self.assertEqual(code, 0)
        with open(self.unix(log), encoding="utf-8") as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[:2], ["abans", "llarga i tallad"])
        self.assertTrue(all(LINE.match(line) for line in lines[2:]))
        self.assertTrue(HEAD.match(LINE.match(lines[2]).group(2)))

    def test_a_folder_too_deep_to_open_is_logged(self):
        # A folder whose path passes the 4,096 bytes that Wine's own file system opens, made a
        # step at a time from the Linux side. The listing passes over its first folder already,
        # too long for an ordinary open of the files below it.
        doc = self.root + "DOCUMENT\\"
        self.write(doc + "a.xml", invoice(self.day(3)))
        deep, windows_deep, first = self.unix(doc).rstrip("/"), doc.rstrip("\\"), None
        folder = os.open(deep, os.O_RDONLY | os.O_DIRECTORY)
        for _ in range(20):
            name = "carpeta-de-factures-" + "x" * 200
            deep += "/" + name
            windows_deep += "\\" + name
            first = first or windows_deep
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
            "nom passat per alt: " + first + " (camí massa llarg)"])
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
        self.assertEqual(wine([JOBFACT], env, cwd=self.base)[0], 0)
        self.assertEqual(self.read("LIST.TMP"), (doc + "a.xml\r\n").encode(OEM))
        self.assertFalse(os.path.exists(self.unix(self.root + "run.log")))
        lines = self.log_lines(self.win_base + "run.log")
        self.assertIn("arrel de dades: " + self.root, lines)
        self.assertIn("documents: 1 llistat, 1 seleccionat, 0 no llegits", lines)
        self.assertEqual(self.packer_log()[:2], ["ran", "cwd=" + self.root.rstrip("\\")])
