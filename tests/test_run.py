"""End-to-end tests of the dispatch job: the built jobfact runs over scratch folders."""

import datetime
import os
import re
import shutil
import subprocess
import tempfile
import unittest

JOBFACT = os.environ.get("JOBFACT", os.path.join(os.path.dirname(__file__), "..", "build", "jobfact"))

# A stand-in packer: records that it ran, where and with which JOBTMP, sleeps, then marks its end.
PACKER = """#!/bin/sh
printf 'ran\\n' >> "$PACKER_RECORD"
printf 'cwd=%s\\n' "$(pwd)" >> "$PACKER_RECORD"
printf 'jobtmp=%s\\n' "$JOBTMP" >> "$PACKER_RECORD"
sleep 0.3
printf 'finished\\n' >> "$PACKER_RECORD"
"""

ARCHIVE = re.compile(r"[0-9A-VXYZ]{8}\.TAR")


def cut_off(today):
    month = today.month - 6
    year = today.year
    if month < 1:
        month += 12
        year -= 1
    return datetime.date(year, month, 1)


def invoice(issue_date, tag="IssueDate"):
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n<fe:Facturae xmlns:fe="x">\n'
        "<FileHeader><SchemaVersion>3.2.1</SchemaVersion></FileHeader>\n"
        "<Invoices><Invoice><InvoiceIssueData>"
        f"<{tag}>{issue_date}</{tag.split(' ')[0]}>"
        "</InvoiceIssueData></Invoice></Invoices>\n</fe:Facturae>\n"
    ).encode()


class Scratch:
    """A data root, a temporary folder and a programs folder, each ending with "/"."""

    def __init__(self, base):
        self.base = base
        self.root = os.path.join(base, "root") + "/"
        self.tmp = os.path.join(base, "tmp") + "/"
        self.exe = os.path.join(base, "exe") + "/"
        self.record = os.path.join(base, "packer.log")
        for folder in (self.root, self.tmp, self.exe):
            os.makedirs(folder)

    def write(self, relative, data, folder=None):
        path = os.path.join(folder or self.root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def install_packer(self):
        path = self.write("JOBTAR.EXE", PACKER.encode(), self.exe)
        os.chmod(path, 0o755)

    def environment(self, **overrides):
        """The job's environment over this installation; an override of None leaves a variable out."""
        environment = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "JOBROOT": self.root,
            "JOBEXE": self.exe,
            "JOBTMP": self.tmp,
            "PACKER_RECORD": self.record,
            **overrides,
        }
        return {k: v for k, v in environment.items() if v is not None}

    def run(self, env=None):
        environment = self.environment(**(env or {}))
        done = subprocess.run(
            [JOBFACT, "ignored", "arguments"], env=environment, cwd=self.base,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        return done.returncode, done.stdout.decode("latin-1")

    def read(self, name):
        with open(os.path.join(self.tmp, name), "rb") as f:
            return f.read()

    def packer_log(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record) as f:
            return f.read().splitlines()


class RunTest(unittest.TestCase):
    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="jobfact-e2e-")
        self.s = Scratch(self.base)
        self.cut = cut_off(datetime.date.today())

    def tearDown(self):
        shutil.rmtree(self.base, ignore_errors=True)

    def day(self, delta):
        return (self.cut + datetime.timedelta(days=delta)).isoformat()

    def test_selection_listing_and_job_files(self):
        s = self.s
        s.install_packer()
        s.write("Nuro.ini", b"[Empresa]\r\nNIF=B12345678   \r\n[Enviament]\r\nServidor=factures.local\r\n")
        doc = s.root + "DOCUMENT/"
        on_cut = s.write("DOCUMENT/a.xml", invoice(self.day(0)))
        s.write("DOCUMENT/b.xml", invoice(self.day(-1)))
        with_time = s.write("DOCUMENT/c.XML", invoice(self.day(0) + "T10:00:00"))
        s.write("DOCUMENT/d.xml", invoice(" " + self.day(5)))
        s.write("DOCUMENT/e.xml", invoice(self.day(5), "cbc:IssueDate"))
        s.write("DOCUMENT/f.xml", invoice(self.day(5)).decode().encode("utf-16"))
        s.write("DOCUMENT/notes.txt", invoice(self.day(5)))
        nested = s.write("DOCUMENT/2024/z.xml", invoice(self.day(40)))
        first = s.write("DOCUMENT/2024/01/y.xml", invoice(self.day(1)))
        # An unreadable document: held by nobody but gone between listing and read is covered by
        # the unit tests; here a folder named like a document is passed over.
        os.makedirs(doc + "x.xml")

        code, out = s.run()
        self.assertEqual(code, 0)

        listed = [doc + n for n in ("a.xml", "b.xml", "c.XML", "d.xml", "e.xml", "f.xml")]
        listed += [doc + "2024/z.xml", doc + "2024/01/y.xml"]
        self.assertEqual(s.read("DIR.TMP"), "".join(p + "\r\n" for p in listed).encode())
        selected = [on_cut, with_time, nested, first]
        self.assertEqual(s.read("LIST.TMP"), "".join(p + "\r\n" for p in selected).encode())

        # Off a terminal, each selected path stands on a line of its own, padded to a 14-column stop.
        lines = out.split("\n")
        self.assertEqual(lines[0], "Localitzant fitxers...")
        for line, path in zip(lines[1:5], selected):
            self.assertEqual(line, path + " " * (14 - len(path) % 14))
        self.assertEqual(lines[5:], ["Enviant fitxers...", ""])

        tar = s.read("JOBTAR.INI").decode()
        m = re.fullmatch(
            r"\[Tar\]\r\nArchive=(.*)\r\nFileList=(.*)\r\nSend=HTTP\r\n", tar)
        self.assertIsNotNone(m, tar)
        # JOBTMP ends in "/", which is no separator for the session: it gets "\" appended, and the
        # paths formed from it hold "\\" before the file name.
        job_tmp = s.tmp + "\\"
        archive = m.group(1)
        self.assertTrue(archive.startswith(job_tmp + "\\"), archive)
        self.assertRegex(archive[len(job_tmp) + 1:], ARCHIVE)
        self.assertEqual(m.group(2), job_tmp + "\\LIST.TMP")
        self.assertEqual(
            s.read("JOBHTTP.INI").decode(),
            "[URL]\r\nSite=factures.local\r\nPort=80\r\nPage=/proves/factsrv.php\r\n"
            "Method=POST\r\nShow=1\r\n[Vars]\r\n1=NIF=B12345678\r\n[Files]\r\n1=" + archive + "\r\n")

        # The packer ran once, in the data root, saw JOBTMP unchanged, and ended before the job did.
        self.assertEqual(s.packer_log(), [
            "ran", "cwd=" + s.root.rstrip("/"), "jobtmp=" + s.tmp, "finished"])

    def test_empty_selection_still_writes_job_files_and_runs_packer(self):
        s = self.s
        s.install_packer()
        # Job files of an earlier run, with keys this run does not write.
        s.write("JOBTAR.INI", b"[Tar]\r\nChain=OLD\r\nExtra=1\r\n", s.tmp)
        s.write("JOBHTTP.INI", b"[URL]\r\nUser=secret\r\n[Other]\r\nx=1\r\n", s.tmp)
        s.write("DIR.TMP", b"stale\r\n", s.tmp)
        code, out = s.run()
        self.assertEqual(code, 0)
        self.assertEqual(out, "Localitzant fitxers...\n\nEnviant fitxers...\n")
        self.assertEqual(s.read("DIR.TMP"), b"")
        self.assertEqual(s.read("LIST.TMP"), b"")
        self.assertRegex(s.read("JOBTAR.INI").decode(),
                         r"^\[Tar\]\r\nArchive=.*\r\nFileList=.*\r\nSend=HTTP\r\n$")
        self.assertEqual(s.read("JOBHTTP.INI").decode().count("\r\n"), 10)
        self.assertIn("1=NIF=\r\n", s.read("JOBHTTP.INI").decode())
        self.assertIn("Site=localhost\r\n", s.read("JOBHTTP.INI").decode())
        self.assertEqual(s.packer_log()[0], "ran")

    def test_missing_packer_and_folders_end_with_code_zero(self):
        s = self.s
        cases = {
            "missing packer": {},
            "missing data root": {"JOBROOT": s.base + "/nowhere/"},
            "missing temporary folder": {"JOBTMP": s.base + "/notmp"},
            "unset variables": {"JOBROOT": None, "JOBEXE": None, "JOBTMP": None, "TERM": None},
        }
        # With no temporary folder at all the work files go to the root folder, as the paths are
        # formed; remove those this test leaves there.
        strays = [p for p in ("/DIR.TMP", "/LIST.TMP") if not os.path.exists(p)]
        self.addCleanup(lambda: [os.remove(p) for p in strays if os.path.exists(p)])
        for name, env in cases.items():
            with self.subTest(name):
                code, out = s.run(env)
                self.assertEqual(code, 0)
                self.assertEqual(out.split("\n")[0], "Localitzant fitxers...")
                self.assertIn("Enviant fitxers...\n", out)
        self.assertFalse(os.path.exists(s.base + "/nowhere"))
        self.assertTrue(os.path.exists(s.tmp + "JOBTAR.INI"))

    def test_names_outside_the_code_page_never_take_another_documents_name(self):
        # Bytes that are not UTF-8 and a letter code page 850 lacks would both come back as "?":
        # the old document would take the recent one's name, and the recent one would name nothing.
        s = self.s
        doc = s.root + "DOCUMENT/"
        s.write("DOCUMENT/x\udcffy.xml", invoice("2001-01-01"))
        recent = s.write("DOCUMENT/x?y.xml", invoice(self.day(30)))
        s.write("DOCUMENT/z\u0141.xml", invoice(self.day(30)))
        s.write("DOCUMENT/\u0142/dins.xml", invoice(self.day(30)))
        cedilla = s.write("DOCUMENT/\u00e7.xml", invoice(self.day(30)))  # 0x87 in code page 850
        code, _ = s.run()
        self.assertEqual(code, 0)
        listed = (recent + "\r\n" + cedilla + "\r\n").encode("cp850")
        self.assertEqual(s.read("DIR.TMP"), listed)
        self.assertEqual(s.read("LIST.TMP"), listed)
        self.assertTrue(os.path.exists(doc + "x\udcffy.xml"))


if __name__ == "__main__":
    unittest.main()
