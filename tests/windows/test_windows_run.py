"""End-to-end tests of JOBFACT.EXE under Wine: scratch folders on the Wine drive C:, a stand-in
JOBTAR.EXE. Run by scripts/test-windows, which sets WINEPREFIX, the locale (code pages 1252 and 850)
and JOBFACT_WINDOWS_BUILD."""

import datetime
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from job_scratch import cut_off, stopped_clock  # noqa: E402

BUILD = os.environ.get("JOBFACT_WINDOWS_BUILD", "")
JOBFACT = os.path.join(BUILD, "JOBFACT.EXE")
PROGRAMS = os.path.join(BUILD, "test-programs")
JOBCUE = os.path.join(PROGRAMS, "JOBCUE.EXE")  # the job, stopped on cue (job_on_cue.cc)
DRIVE_C = os.path.join(os.environ.get("WINEPREFIX", ""), "drive_c")
ARCHIVE = re.compile(r"[0-9A-VXYZ]{8}\.TAR")
OEM = "cp850"  # the job's texts once the session is loaded


def invoice(issue_date):
    """An invoice on one line, as the stand-in packer reports what it read line by line."""
    return ('<?xml version="1.0"?><Facturae><Invoices><Invoice><InvoiceIssueData><IssueDate>'
            + issue_date + "</IssueDate></InvoiceIssueData></Invoice></Invoices></Facturae>").encode()


def wine(arguments, env=None, stdout_file=None, cwd=None, before=""):
    """Runs a Windows program under Wine inside a pseudo-terminal, after the shell commands `before`;
    returns the exit code and the terminal's transcript."""
    command = before + "wine " + " ".join(shlex.quote(a) for a in arguments)
    if stdout_file:
        command += " >" + shlex.quote(stdout_file)
    # script runs the command in $SHELL: the same shell wherever the tests run.
    env = dict(os.environ if env is None else env, SHELL="/bin/sh")
    done = subprocess.run(["script", "-qec", command, "/dev/null"], env=env, cwd=cwd,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=120)
    return done.returncode, re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", done.stdout)


@unittest.skipUnless(os.path.isfile(JOBFACT) and os.path.isdir(DRIVE_C), "needs the Windows build")
class WindowsJobTest(unittest.TestCase):
    """A scratch installation on drive C: and the means to run the job there."""

    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="jobfact-e2e-", dir=DRIVE_C)
        self.addCleanup(shutil.rmtree, self.base, ignore_errors=True)
        self.win_base = "C:\\" + os.path.basename(self.base) + "\\"
        # Names that would split, redirect or cut an unquoted command line.
        self.root = self.folder("Dades & Fa\u00e7ana")
        self.tmp = self.folder("tmp")
        self.exe = self.folder("Programes & eines")
        shutil.copy(os.path.join(PROGRAMS, "JOBTAR.EXE"), self.unix(self.exe + "JOBTAR.EXE"))
        # A decoy where an unquoted program path would be cut at its first blank: it records nothing.
        shutil.copy(os.path.join(PROGRAMS, "HOLDFILE.EXE"), self.unix(self.win_base + "Programes.exe"))
        self.record = self.win_base + "packer.log"
        self.cut = cut_off()

    def folder(self, name):
        os.makedirs(os.path.join(self.base, name))
        return self.win_base + name + "\\"

    def unix(self, windows_path):
        relative = windows_path[len(self.win_base):].replace("\\", "/")
        return os.path.join(self.base, relative)

    def write(self, windows_path, data):
        os.makedirs(os.path.dirname(self.unix(windows_path)), exist_ok=True)
        with open(self.unix(windows_path), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.unix(self.tmp + name), "rb") as f:
            return f.read()

    def day(self, delta):
        return (self.cut + datetime.timedelta(days=delta)).isoformat()

    def environment(self):
        env = dict(os.environ)
        env.update(JOBROOT=self.root, JOBTMP=self.tmp, JOBEXE=self.exe, PACKER_RECORD=self.record)
        env.update(stopped_clock())  # the day the tests take their cut-off from
        return env

    def run_job(self, when_listed=None, program=(JOBFACT,)):
        """Runs the job (`program`: the program and its arguments); `when_listed` is called once the
        list file appears, while the job goes on."""
        out = os.path.join(self.base, "stdout.txt")
        if when_listed is None:
            code, transcript = wine([*program, "ignored", "arguments"], self.environment(), out)
        else:
            command = "wine " + " ".join(shlex.quote(a) for a in program)
            job = subprocess.Popen(
                ["script", "-qec", command + " >" + shlex.quote(out),
                 "/dev/null"], env=self.environment(), stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            while not os.path.exists(self.unix(self.tmp + "LIST.TMP")) and job.poll() is None:
                time.sleep(0.02)
            when_listed()
            transcript, _ = job.communicate(timeout=120)
            code = job.returncode
        with open(out, "rb") as f:
            stdout = f.read()
        return code, transcript, stdout

    def hold(self, windows_path, share, milliseconds):
        """Starts a process holding the file open; returns once it is held. Deleting the file
        `self.held` lets it go."""
        marker = self.held = os.path.join(self.base, "held")
        marker_win = self.win_base + "held"
        holder = subprocess.Popen(
            ["script", "-qec", "wine " + " ".join(shlex.quote(a) for a in [
                os.path.join(PROGRAMS, "HOLDFILE.EXE"), windows_path, share, marker_win,
                str(milliseconds)]), "/dev/null"],
            env=dict(os.environ), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        self.addCleanup(holder.wait, 60)
        deadline = time.monotonic() + 30
        while not os.path.exists(marker):
            self.assertLess(time.monotonic(), deadline, "the holder did not start")
            self.assertIsNone(holder.poll(), "the holder could not open " + windows_path)
            time.sleep(0.05)
        return holder

    def packer_log(self):
        return self.text_lines(self.record)

    def text_lines(self, windows_path):
        """The lines of a UTF-8 file; none when it is missing."""
        path = self.unix(windows_path)
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return f.read().splitlines()


class WindowsRunTest(WindowsJobTest):
    def test_two_runs_sharing_a_temporary_folder_take_turns(self):
        """A second run waits while the first one's packer reads; its own packer then reads its
        own work. The first packer stops before reading, on the test's cue."""
        nif = b"[Empresa]\r\nNIF=B12345678\r\n"
        self.write(self.root + "Nuro.ini", nif)
        self.write(self.root + "DOCUMENT\\a.xml", invoice(self.day(3)))
        second = self.folder("Segona")
        self.write(second + "Nuro.ini", nif)
        self.write(second + "DOCUMENT\\b.xml", invoice(self.day(4)))
        stop = self.win_base + "stop"

        def start(name, **settings):
            env = dict(self.environment(), JOBFACT_LOG=self.win_base + name + ".log",
                       PACKER_READS=self.win_base + name + ".reads", **settings)
            job = subprocess.Popen(["script", "-qec", "wine " + shlex.quote(JOBFACT), "/dev/null"],
                                   env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
            self.addCleanup(job.wait, 120)
            return job

        def until(condition, job):
            deadline = time.monotonic() + 60
            while not condition() and job.poll() is None:
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.05)

        first = start("first", PACKER_STOP=stop)
        until(lambda: os.path.exists(self.unix(stop)), first)
        self.assertIsNone(first.poll())
        second_run = start("second", JOBROOT=second)
        waiting = "carpeta temporal ocupada per una altra execució: esperant"
        until(lambda: any(waiting in line for line in self.text_lines(self.win_base + "second.log")),
              second_run)
        os.remove(self.unix(stop))
        self.assertEqual(first.wait(120), 0)
        self.assertEqual(second_run.wait(120), 0)

        def documents(name):
            return [line for line in self.text_lines(self.win_base + name + ".reads")
                    if not line.startswith("read " + self.tmp)]
        self.assertEqual(documents("first"), ["read " + self.root + "DOCUMENT\\a.xml: "
                                               + invoice(self.day(3)).decode()])
        self.assertEqual(documents("second"), ["read " + second + "DOCUMENT\\b.xml: "
                                               + invoice(self.day(4)).decode()])
        self.assertNotIn("JOBFACT.lck", os.listdir(self.unix(self.tmp)))

    def test_selection_listing_job_files_and_packer(self):
        self.write(self.root + "Nuro.ini",
                   b"[Empresa]\r\nNIF=B12345678   \r\n[Enviament]\r\nServidor=factures.local\r\n")
        doc = self.root + "DOCUMENT\\"
        self.write(doc + "a.xml", invoice(self.day(0)))
        self.write(doc + "b.xml", invoice(self.day(-1)))
        self.write(doc + "c.XML", invoice(self.day(0) + "T10:00:00"))
        self.write(doc + "notes.txt", invoice(self.day(5)))
        self.write(doc + "2024\\z.xml", invoice(self.day(40)))
        self.write(doc + "2024\\01\\y.xml", invoice(self.day(1)))

        code, transcript, stdout = self.run_job()
        self.assertEqual(code, 0)

        def lines(*names):
            return "".join(doc + n + "\r\n" for n in names).encode(OEM)

        # In each folder its documents, then its subfolders, depth first.
        self.assertEqual(self.read("DIR.TMP"),
                         lines("a.xml", "b.xml", "c.XML", "2024\\z.xml", "2024\\01\\y.xml"))
        self.assertEqual(self.read("LIST.TMP"),
                         lines("a.xml", "c.XML", "2024\\z.xml", "2024\\01\\y.xml"))

        tar = self.read("JOBTAR.INI").decode(OEM)
        m = re.fullmatch(r"\[Tar\]\r\nArchive=(.*)\r\nFileList=(.*)\r\nSend=HTTP\r\n", tar)
        self.assertIsNotNone(m, tar)
        archive = m.group(1)
        self.assertTrue(archive.startswith(self.tmp + "\\"), archive)
        self.assertRegex(archive[len(self.tmp) + 1:], ARCHIVE)
        self.assertEqual(m.group(2), self.tmp + "\\LIST.TMP")
        self.assertEqual(
            self.read("JOBHTTP.INI").decode(OEM),
            "[URL]\r\nSite=factures.local\r\nPort=80\r\nPage=/proves/factsrv.php\r\n"
            "Method=POST\r\nShow=1\r\n[Vars]\r\n1=NIF=B12345678\r\n[Files]\r\n1=" + archive + "\r\n")

        # The packer itself ran (not the decoy), in the data root, with JOBTMP unchanged, and ended
        # before the job did.
        self.assertEqual(self.packer_log(), [
            "ran", "cwd=" + self.root.rstrip("\\"), "jobtmp=" + self.tmp, "finished"])

        # The console shows the run; standard output, redirected, gets none of it.
        self.assertEqual(stdout, b"")
        text = transcript.decode("utf-8", "replace")
        self.assertIn("Localitzant fitxers...", text)
        self.assertIn("Enviant fitxers...", text)
        self.assertIn(self.root + "DOCUMENT\\2024\\01\\y.xml", text)

    def test_console_line_holds_the_last_path_alone_and_the_cursor_comes_back(self):
        doc = self.root + "DOCUMENT\\"
        # A top folder's documents are listed before its subfolders'.
        first, last = doc + "factura-amb-un-nom-llarg-0001.xml", doc + "s\\f.xml"
        self.write(first, invoice(self.day(3)))
        self.write(last, invoice(self.day(3)))
        self.write(doc + "antiga.xml", invoice(self.day(-1)))
        shot = os.path.join(self.base, "console.txt")
        code, _ = wine([os.path.join(PROGRAMS, "CONSOLESHOT.EXE"), self.win_base + "console.txt",
                        JOBFACT], self.environment())
        self.assertEqual(code, 0)
        self.assertEqual(self.read("LIST.TMP"), (first + "\r\n" + last + "\r\n").encode(OEM))
        with open(shot, encoding="utf-8") as f:
            width, *rows, cursor = f.read().splitlines()
        self.assertLess(len(first) + 14, int(width.removeprefix("width=")), "console too narrow")

        # Each path from column 1 over the one before, then the zone separator's blanks; the line
        # ends up holding the last path alone, the longer first one's tail cleared to the edge.
        self.assertEqual([rows[0].rstrip(), rows[1], rows[2].rstrip()],
                         ["Localitzant fitxers...", last.ljust(len(rows[1])), "Enviant fitxers..."])
        self.assertEqual(len(rows[1]), int(width.removeprefix("width=")))
        # Hidden while the job runs, the cursor is shown again for the program that started it.
        self.assertEqual(cursor, "cursor=shown")

    def test_document_held_without_sharing_is_not_selected(self):
        doc = self.root + "DOCUMENT\\"
        self.write(doc + "a.xml", invoice(self.day(3)))
        self.write(doc + "b.xml", invoice(self.day(3)))
        self.hold(doc + "a.xml", "none", 60000)
        code, _, _ = self.run_job()
        os.remove(self.held)
        self.assertEqual(code, 0)
        self.assertEqual(self.read("DIR.TMP"), (doc + "a.xml\r\n" + doc + "b.xml\r\n").encode(OEM))
        self.assertEqual(self.read("LIST.TMP"), (doc + "b.xml\r\n").encode(OEM))

    def test_job_file_held_by_another_program_is_replaced_once_let_go(self):
        # An earlier run's job file, open in another program that lets others read and write it but
        # not delete or replace it: the removal fails, the writer retries until it is let go.
        self.write(self.tmp + "JOBTAR.INI", b"[Tar]\r\nChain=OLD\r\nExtra=1\r\n")
        holder = self.hold(self.tmp + "JOBTAR.INI", "readwrite", 60000)
        # The job stops as its writer starts a second attempt, the first having found the file held;
        # there the holder lets go, and the job goes on.
        cue = os.path.join(self.base, "retrying")

        def let_go():
            deadline = time.monotonic() + 60  # a safety net, not a measure
            while not os.path.exists(cue):
                self.assertLess(time.monotonic(), deadline, "the writer did not try again")
                time.sleep(0.02)
            os.remove(self.held)
            self.assertEqual(holder.wait(30), 0)
            os.remove(cue)

        code, _, _ = self.run_job(let_go, (JOBCUE, self.win_base + "retrying", "2"))
        self.assertEqual(code, 0)
        self.assertEqual(holder.wait(30), 0)
        tar = self.read("JOBTAR.INI").decode(OEM)
        self.assertRegex(tar, r"^\[Tar\]\r\nExtra=1\r\nArchive=.*\r\nFileList=.*\r\nSend=HTTP\r\n$")
        self.assertEqual(self.packer_log()[0], "ran")


if __name__ == "__main__":
    unittest.main()
