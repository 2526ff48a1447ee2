"""The Windows zip's scheduled run, under Wine: jobfact.cmd run by cmd /c as the task runs it, with
JOBFACT.EXE beside it, and the archive clean-up jobfact-neteja.cmd. Wine has no forfiles, so the
clean-up runs against a stand-in that records its command line and ends with the code it is told
(forfiles ends with 1 when no file matches). Run by scripts/test-windows."""

import os
import re
import shutil

from test_windows_run import JOBFACT, PROGRAMS, WindowsJobTest, invoice, wine

GUIDE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging", "windows")


class WindowsWrapperTest(WindowsJobTest):
    def setUp(self):
        super().setUp()
        self.installed = self.folder("Program Files\\jobfact")
        for name in ("jobfact.cmd", "jobfact-neteja.cmd"):
            with open(os.path.join(GUIDE, name), "rb") as f:  # CR LF, as in the zip
                self.write(self.installed + name, f.read().replace(b"\r\n", b"\n").replace(
                    b"\n", b"\r\n"))
        shutil.copy(JOBFACT, self.unix(self.installed + "JOBFACT.EXE"))
        self.stand_ins = self.folder("eines")
        shutil.copy(os.path.join(PROGRAMS, "forfiles", "forfiles.exe"),
                    self.unix(self.stand_ins + "forfiles.exe"))
        # Wine keeps a ProgramData of its own, whatever the environment says.
        self.record_folder = os.path.join(os.environ["WINEPREFIX"], "drive_c", "ProgramData",
                                          "jobfact")
        shutil.rmtree(self.record_folder, ignore_errors=True)
        self.addCleanup(shutil.rmtree, self.record_folder, ignore_errors=True)
        # A whole installation, so that the exit status tells how the hand-over went.
        self.write(self.root + "Nuro.ini", b"[Empresa]\r\nNIF=B12345678\r\n")
        os.makedirs(self.unix(self.root + "DOCUMENT"), exist_ok=True)

    def cmd(self, script, *arguments, forfiles_code=1, **extra):
        env = self.environment()
        env.update(FORFILES_CODE=str(forfiles_code), **extra)
        # The stand-in first, then the system's own folders (Wine's cmd takes PATH from Unix).
        env["WINEPATH"] = self.stand_ins.rstrip("\\")
        return wine(["cmd", "/c", self.installed + script, *arguments], env)

    def forfiles_arguments(self):
        lines = self.text_lines(self.stand_ins + "forfiles.txt")
        return lines[0].rstrip() if lines else None

    def test_the_scheduled_run_keeps_the_record_and_ends_with_the_job_s_code(self):
        self.write(self.root + "DOCUMENT\\a.xml", invoice(self.day(3)))
        # Wine keeps no event log: its ReportEventW shows an error's text on its debug channel.
        code, transcript = self.cmd("jobfact.cmd", WINEDEBUG="-all,err+eventlog")
        # The stand-in packer ends with 7, a connection that failed: 12 with the exit status on.
        self.assertEqual(code, 12, transcript)
        self.assertEqual(self.packer_log()[0], "ran")
        with open(os.path.join(self.record_folder, "jobfact.log"), "rb") as f:
            record = f.read()
        self.assertTrue(record.endswith(b"\r\n"))
        self.assertEqual(record.count(b"\n"), record.count(b"\r\n"))
        result = next(line for line in record.decode("utf-8").split("\r\n") if " resultat: " in line)
        self.assertTrue(result.endswith(" resultat: 12 (la tramesa no ha arribat al servidor)"),
                        result)
        # One error event, ID 1, whose text starts with the record's result line.
        events = re.findall(rb"err:eventlog:ReportEventW L\"(.*)", transcript)
        self.assertEqual(len(events), 1, transcript)
        self.assertTrue(events[0].startswith(result.encode() + b"\\r\\n"), events)
        # Then the archives of JOBTMP were cleaned up, the job's code kept.
        self.assertEqual(self.forfiles_arguments(),
                         '/p "' + self.tmp.rstrip("\\") + '" /m *.TAR /d -7 /c "cmd /c if @isdir=='
                         'FALSE del /f /q @path"')

    def test_the_settings_already_in_the_environment_win(self):
        # A log the administrator named elsewhere, in a folder that the wrapper makes; a packer
        # that cannot start.
        os.remove(self.unix(self.exe + "JOBTAR.EXE"))
        self.write(self.exe + "JOBTAR.EXE", b"")
        log = self.win_base + "registres\\run.log"
        code, transcript = self.cmd("jobfact.cmd", JOBFACT_LOG=log, WINEDEBUG="-all,err+eventlog")
        self.assertEqual(code, 10, transcript)
        self.assertTrue(os.path.exists(self.unix(log)))
        self.assertFalse(os.path.exists(self.record_folder))
        self.assertIn(b"err:eventlog:ReportEventW", transcript)

    def test_the_clean_up_ends_with_0_unless_the_folder_is_missing(self):
        # The folder from JOBTMP, as the wrapper's own call passes it.
        missing = self.win_base + "no hi \u00e9s\\"
        cases = [
            # JOBTMP, forfiles' code, the clean-up's code, whether forfiles ran
            (self.tmp, 1, 0, True),   # no archive old enough: a clean day
            (self.tmp, 0, 0, True),
            (self.tmp.rstrip("\\"), 1, 0, True),
            (missing, 1, 1, False),
        ]
        for folder, forfiles_code, expected, ran in cases:
            with self.subTest(folder=folder, forfiles_code=forfiles_code):
                record = self.unix(self.stand_ins + "forfiles.txt")
                if os.path.exists(record):
                    os.remove(record)
                code, transcript = self.cmd("jobfact-neteja.cmd", JOBTMP=folder,
                                            forfiles_code=forfiles_code)
                self.assertEqual(code, expected, transcript)
                self.assertEqual(self.forfiles_arguments() is not None, ran)
                if ran:
                    self.assertTrue(self.forfiles_arguments().startswith(
                        '/p "' + self.tmp.rstrip("\\") + '" /m *.TAR /d -7 '))
