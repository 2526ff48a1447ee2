"""Names that other programs read otherwise, under Wine: the job reaches every name verbatim (the
\\\\?\\ form); the stand-in packer opens its job, its list and the listed files the ordinary way. What
the job hands on must name, for it, what it names for the job, or nothing is handed on."""

import os
import shutil

from test_windows_run import ARCHIVE, DRIVE_C, JOBFACT, OEM, PROGRAMS, WindowsJobTest, invoice, wine
import test_windows_run_log


class WindowsNamesTest(WindowsJobTest):
    maxDiff = None
    log_lines = test_windows_run_log.WindowsRunLogTest.log_lines

    def setUp(self):
        super().setUp()
        self.log = self.win_base + "run.log"
        self.reads = self.win_base + "reads.log"

    def environment(self):
        env = super().environment()
        env.update(JOBFACT_LOG=self.log, PACKER_READS=self.reads)
        return env

    def plant_job(self, folder, private):
        """Puts in `folder` (a Windows path) a packer job whose list names `private`."""
        planted_list = self.win_base + "planted.lst"
        job = ("[Tar]\r\nArchive=" + self.win_base + "X.TAR\r\nFileList=" + planted_list
               + "\r\nSend=HTTP\r\n")
        self.write(folder + "JOBTAR.INI", job.encode(OEM))
        self.write(planted_list, (private + "\r\n").encode(OEM))

    def test_documents_that_other_programs_read_otherwise_are_passed_over(self):
        doc = self.root + "DOCUMENT\\"
        self.write(doc + "a.xml", invoice(self.day(3)))
        # The job reaches "ACME S.L.", the ordinary open "ACME S.L" (an older, private document),
        # the console (a read that waits for a key for ever), the null device or a port.
        self.write(doc + "ACME S.L\\factura.xml", invoice(self.day(-30)) + b"<!-- PRIVAT -->")
        folders = {"ACME S.L.": "acaba en punt", "x..": "acaba en punt", "...": "acaba en punt",
                   "Lot ": "acaba en blanc"}
        devices = ["AUX.xml", "CON.xml", "com1.XML", "nul .xml", "prn.xml", "sub\\lpt1.xml"]
        for name in [folder + "\\factura.xml" for folder in folders] + devices:
            self.write(doc + name, invoice(self.day(3)))
        code, _, _ = self.run_job()
        self.assertEqual(code, 0)
        # What the packer read of the list: the one document the job selected.
        reads = [line for line in self.text_lines(self.reads)
                 if not line.startswith("read " + self.tmp)]
        self.assertEqual(reads, ["read " + doc + "a.xml: " + invoice(self.day(3)).decode()])
        self.assertEqual(self.read("LIST.TMP"), (doc + "a.xml\r\n").encode(OEM))
        self.assertEqual(self.read("DIR.TMP"), (doc + "a.xml\r\n" + doc
                                                + "ACME S.L\\factura.xml\r\n").encode(OEM))
        lines = self.log_lines(self.log)
        words = "nom que els altres programes no llegeixen igual: "
        passed_over = sorted(line for line in lines if line.startswith("nom passat per alt: "))
        self.assertEqual(passed_over, sorted(
            ["nom passat per alt: " + doc + folder + " (" + words + why + ")"
             for folder, why in folders.items()]
            + ["nom passat per alt: " + doc + name + " (" + words + "és un nom de dispositiu)"
               for name in devices]))
        self.assertIn("documents: 2 llistats, 1 seleccionat, 0 no llegits", lines)

    def test_documents_that_an_ordinary_open_cannot_reach_are_passed_over(self):
        doc = self.root + "DOCUMENT\\"
        self.write(doc + "e\\f.xml", invoice(self.day(3)))
        # A Linux name holding "\\", beside the folder whose file it would pass for.
        with open(os.path.join(self.unix(doc), "e\\f.xml"), "wb") as f:
            f.write(invoice(self.day(4)))
        # 259 characters reach an ordinary open; 260 do not, nor does any file below a folder of
        # 258.
        fits = doc + "L" * (259 - len(doc) - len("\\a.xml")) + "\\a.xml"
        too_long = doc + "M" * (260 - len(doc) - len("\\a.xml")) + "\\a.xml"
        deep_folder = doc + "N" * (258 - len(doc))
        for path in [fits, too_long, deep_folder + "\\x.xml"]:
            self.write(path, invoice(self.day(3)))
        code, _, _ = self.run_job()
        self.assertEqual(code, 0)
        self.assertEqual(len(fits), 259)
        self.assertEqual(sorted(self.read("LIST.TMP").decode(OEM).split("\r\n")),
                         sorted(["", doc + "e\\f.xml", fits]))
        reads = [line for line in self.text_lines(self.reads)
                 if not line.startswith("read " + self.tmp)]
        self.assertEqual(sorted(reads), sorted(["read " + path + ": " + invoice(self.day(3)).decode()
                                                for path in [doc + "e\\f.xml", fits]]))
        lines = self.log_lines(self.log)
        passed_over = sorted(line for line in lines if line.startswith("nom passat per alt: "))
        self.assertEqual(passed_over, sorted([
            "nom passat per alt: " + doc + "e\\f.xml (nom que els altres programes no llegeixen"
            " igual: conté una barra (\\ o /))",
            "nom passat per alt: " + too_long + " (camí massa llarg)",
            "nom passat per alt: " + deep_folder + " (camí massa llarg)"]))
        self.assertIn("documents: 2 llistats, 2 seleccionats, 0 no llegits", lines)

    def test_a_temporary_folder_that_cannot_be_named_gets_no_job_and_starts_no_packer(self):
        secret = self.win_base + "secret.txt"
        self.write(secret, b"PRIVAT")
        cases = [
            # The job would write "tmp.", the packer read "tmp".
            ("tmp.", "tmp", "nom que els altres programes no llegeixen igual: «{}» acaba en punt"),
            # The code page has no letter for it: every write there fails.
            ("\uff34", "\uff34", "no cap a la pàgina de codis"),
        ]
        for named, planted, why in cases:
            with self.subTest(folder=named):
                self.tmp = self.folder(named)
                self.plant_job(self.win_base + planted + "\\", secret)
                self.write(self.root + "DOCUMENT\\a.xml", invoice(self.day(3)))
                code, _, _ = self.run_job()
                self.assertEqual(code, 0)
                self.assertEqual(self.packer_log(), [])
                if named != planted:
                    self.assertEqual(os.listdir(self.unix(self.tmp)), [])
                lines = self.log_lines(self.log)
                self.assertIn("carpeta temporal passada per alt: " + self.tmp + " ("
                              + why.format(self.tmp[:-1]) + ")", lines)
                self.assertIn("fitxers de treball no escrits: carpeta temporal passada per alt",
                              lines)
                self.assertIn("paquetador no iniciat: carpeta passada per alt", lines)
                for record in [self.log, self.record]:
                    if os.path.exists(self.unix(record)):
                        os.remove(self.unix(record))

    def test_a_programs_folder_that_the_system_reads_otherwise_starts_no_packer(self):
        # The system starts a program by the ordinary name: "Progs." would start "Progs\JOBTAR.EXE".
        self.exe = self.folder("Progs.")
        planted = self.folder("Progs")
        shutil.copy(os.path.join(PROGRAMS, "JOBTAR.EXE"), self.unix(planted + "JOBTAR.EXE"))
        code, _, _ = self.run_job()
        self.assertEqual(code, 0)
        self.assertEqual(self.packer_log(), [])
        lines = self.log_lines(self.log)
        self.assertIn("carpeta de programes passada per alt: " + self.exe + " (nom que els altres"
                      " programes no llegeixen igual: «" + self.exe[:-1] + "» acaba en punt)", lines)
        self.assertIn("paquetador no iniciat: carpeta passada per alt", lines)

    def test_locations_in_a_spelling_that_other_programs_read_otherwise_are_refused(self):
        """Every spelling of a location but the ordinary full one is refused: the system cleans up
        "//?/", "\\\\?/" and "\\\\.\\" paths, so the packer would read the planted "tmp" or
        start the planted "Progs"; a drive without a separator names each program's own folder."""
        secret = self.win_base + "secret.txt"
        self.write(secret, b"PRIVAT")
        self.plant_job(self.win_base + "tmp\\", secret)
        self.folder("tmp.")
        self.folder("Progs.")
        shutil.copy(os.path.join(PROGRAMS, "JOBTAR.EXE"), self.unix(self.folder("Progs") + "JOBTAR.EXE"))
        self.write(self.root + "DOCUMENT\\a.xml", invoice(self.day(3)))
        self.write(self.root + "Nuro.ini", b"[Empresa]\r\nNIF=B12345678\r\n")
        slashed = self.win_base.replace("\\", "/")
        words = " (nom que els altres programes no llegeixen igual: «{}» {})"
        form = "és en la forma \\\\?\\ o \\\\.\\ del sistema"
        cases = [
            ("JOBTMP", "//?/" + slashed + "tmp./", "carpeta temporal", form),
            ("JOBTMP", "\\\\.\\" + self.win_base + "tmp.\\", "carpeta temporal", form),
            ("JOBTMP", "C:", "carpeta temporal", "és una unitat sense separador"),
            ("JOBEXE", "//?/" + slashed + "Progs./", "carpeta de programes", form),
            ("JOBEXE", "\\\\?/" + self.win_base[:-1].replace("\\", "/", 1) + "\\Progs.\\",
             "carpeta de programes", form),
            ("JOBEXE", "\\\\.\\" + self.win_base + "Progs.\\", "carpeta de programes", form),
            ("JOBROOT", "//?/" + slashed + "Dades & Fa\u00e7ana/", "arrel de dades", form),
        ]
        def work_files_in_drive_root():
            return {name for name in os.listdir(DRIVE_C)
                    if name in ("DIR.TMP", "LIST.TMP", "JOBTAR.INI", "JOBHTTP.INI")
                    or ARCHIVE.fullmatch(name)}
        drive_before = work_files_in_drive_root()
        for variable, value, what, why in cases:
            with self.subTest(variable=variable, value=value):
                if os.path.exists(self.unix(self.log)):
                    os.remove(self.unix(self.log))
                env = dict(self.environment(), JOBFACT_EXIT_STATUS="1")
                env[variable] = value
                code, _ = wine([JOBFACT], env, cwd=self.base)
                self.assertEqual(code, 10)
                self.assertEqual(self.packer_log(), [])
                self.assertEqual(self.text_lines(self.reads), [])
                lines = self.log_lines(self.log)
                if variable == "JOBTMP" and not value.endswith(("\\", ":")):
                    value += "\\"
                self.assertIn(what + " passada per alt: " + value + words.format(value, why), lines)
                self.assertIn("paquetador no iniciat: carpeta passada per alt", lines)
                # Nothing lands in the drive's root or the folder the job was started in.
                self.assertEqual(work_files_in_drive_root(), drive_before)
                self.assertNotIn("JOBTAR.INI", os.listdir(self.base))

    def test_a_run_log_in_a_device_path_form_makes_no_file(self):
        slashed = self.win_base.replace("\\", "/")
        os.makedirs(os.path.join(self.base, "logs"))
        for log in ["//?/" + slashed + "logs/NUL", "//?/" + slashed + "logs/run.log.",
                    "\\\\?/" + self.win_base[:-1].replace("\\", "/", 1) + "\\logs\\aux",
                    "\\\\.\\" + self.win_base + "logs\\run.log"]:
            with self.subTest(log=log):
                env = dict(self.environment(), JOBFACT_LOG=log)
                code, _ = wine([JOBFACT], env, cwd=self.base)
                self.assertEqual(code, 0)
                self.assertEqual(os.listdir(os.path.join(self.base, "logs")), [])

    def test_a_share_path_without_its_share_name_is_refused(self):
        # Started in C:\, "\\<scratch>\\R\" is a share path with an empty share name; taken as a
        # path from the drive's root, it names the scratch folder's "R".
        share = "\\\\" + self.win_base[3:-1] + "\\\\"
        self.write(self.win_base + "R\\DOCUMENT\\planted.xml", invoice(self.day(3)))
        os.makedirs(self.unix(self.win_base + "T\\"))
        env = self.environment()
        env.update(JOBROOT=share + "R\\", JOBTMP=share + "T\\")
        code, _ = wine([JOBFACT], env, cwd=os.path.dirname(self.base))
        self.assertEqual(code, 0)
        self.assertEqual(os.listdir(self.unix(self.win_base + "T\\")), [])
        self.assertEqual(self.packer_log(), [])
        lines = self.log_lines(self.log)
        why = " (camí de xarxa sense el nom del servidor o de la carpeta compartida)"
        self.assertIn("arrel de dades passada per alt: " + share + "R\\" + why, lines)
        self.assertIn("carpeta temporal passada per alt: " + share + "T\\" + why, lines)
        self.assertIn("documents: 0 llistats, 0 seleccionats, 0 no llegits", lines)

    def test_a_run_log_named_like_a_device_or_read_only_is_passed_over(self):
        self.write(self.root + "DOCUMENT\\a.xml", invoice(self.day(3)))
        os.makedirs(os.path.join(self.base, "logs"))
        env = self.environment()
        del env["JOBFACT_LOG"]
        without = wine([JOBFACT], env, cwd=self.base)
        before = {folder: sorted(os.listdir(folder))
                  for folder in [self.base, os.path.join(self.base, "logs")]}
        for log in ["NUL", "CON", "conout$", "CONIN$", "logs\\NUL.log", "com1.txt", "run.log.",
                    self.win_base + "logs\\AUX"]:
            with self.subTest(log=log):
                env = dict(self.environment(), JOBFACT_LOG=log)
                self.assertEqual(wine([JOBFACT], env, cwd=self.base), without)
                self.assertEqual({folder: sorted(os.listdir(folder)) for folder in before}, before)
        # A log file with the read-only attribute (no write permission, under Wine) stays as it is.
        read_only = os.path.join(self.base, "logs", "ro.log")
        with open(read_only, "wb") as f:
            f.write(b"abans\n")
        os.chmod(read_only, 0o444)
        env = dict(self.environment(), JOBFACT_LOG=self.win_base + "logs\\ro.log")
        self.assertEqual(wine([JOBFACT], env, cwd=self.base), without)
        with open(read_only, "rb") as f:
            self.assertEqual(f.read(), b"abans\n")

