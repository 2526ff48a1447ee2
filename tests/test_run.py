"""End-to-end tests of the dispatch job: the built jobfact runs over scratch folders."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from job_scratch import JOBFACT, Job, Scratch, invoice
from test_reliability import namespace_mounts_work

ARCHIVE = re.compile(r"[0-9A-VXYZ]{8}\.TAR")

# Runs $JOB with / at $NEWROOT, in a mount namespace of its own: the system's folders and the
# folders named as arguments are bound in, at the same places; whatever the job writes at / lands
# in $NEWROOT, and the bindings end with the namespace.
JAIL = """set -e
for d in usr etc dev proc; do mkdir -p "$NEWROOT/$d"; mount --rbind "/$d" "$NEWROOT/$d"; done
for d in bin lib lib64 sbin; do
  if [ -L "/$d" ]; then cp -P "/$d" "$NEWROOT/$d"
  elif [ -d "/$d" ]; then mkdir -p "$NEWROOT/$d"; mount --rbind "/$d" "$NEWROOT/$d"; fi
done
for d in "$@"; do mkdir -p "$NEWROOT$d"; mount --bind "$d" "$NEWROOT$d"; done
exec /usr/sbin/chroot "$NEWROOT" "$JOB" ignored arguments
"""


def lines(paths):
    return "".join(p + "\r\n" for p in paths).encode()


class RunTest(Scratch):
    def setUp(self):
        super().setUp()
        self.s = Job(self.base, packer=None)
        self.day = self.s.day

    def test_selection_listing_and_job_files(self):
        s = self.s
        s.install_packer()
        s.put("Nuro.ini", b"[Empresa]\r\nNIF=B12345678   \r\n[Enviament]\r\nServidor=factures.local\r\n")
        doc = s.root + "DOCUMENT/"
        on_cut = s.put("DOCUMENT/a.xml", invoice(self.day(0)))
        s.put("DOCUMENT/b.xml", invoice(self.day(-1)))
        with_time = s.put("DOCUMENT/c.XML", invoice(self.day(0) + "T10:00:00"))
        s.put("DOCUMENT/d.xml", invoice(" " + self.day(5)))
        s.put("DOCUMENT/e.xml", invoice(self.day(5), "cbc:IssueDate"))
        s.put("DOCUMENT/f.xml", invoice(self.day(5)).decode().encode("utf-16"))
        s.put("DOCUMENT/notes.txt", invoice(self.day(5)))
        nested = s.put("DOCUMENT/2024/z.xml", invoice(self.day(40)))
        first = s.put("DOCUMENT/2024/01/y.xml", invoice(self.day(1)))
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
        s.put("JOBTAR.INI", b"[Tar]\r\nChain=OLD\r\nExtra=1\r\n", s.tmp)
        s.put("JOBHTTP.INI", b"[URL]\r\nUser=secret\r\n[Other]\r\nx=1\r\n", s.tmp)
        s.put("DIR.TMP", b"stale\r\n", s.tmp)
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

    def test_what_is_missing_is_passed_over_and_the_run_ends_with_code_zero(self):
        s = self.s
        selected = s.put("DOCUMENT/a.xml", invoice(self.day(1)))
        s.put("DOCUMENT/b.xml", invoice(self.day(-1)))
        listed = [selected, s.root + "DOCUMENT/b.xml"]
        nowhere, notmp = s.base + "/nowhere/", s.base + "/notmp"
        # Each case: the work files in the temporary folder afterwards (None: none written) and
        # whether the packer ran.
        cases = [
            ("missing packer", {}, False, {"DIR.TMP": lines(listed), "LIST.TMP": lines([selected])},
             False),
            ("missing data root", {"JOBROOT": nowhere}, True, {"DIR.TMP": b"", "LIST.TMP": b""},
             True),
            # Nothing is listed, read or sent without a list file.
            ("missing temporary folder", {"JOBTMP": notmp}, True, None, False),
        ]
        for name, env, packer, work, packer_ran in cases:
            with self.subTest(name):
                for stale in os.listdir(s.tmp):
                    os.remove(s.tmp + stale)
                if os.path.exists(s.record):
                    os.remove(s.record)
                if packer:
                    s.install_packer()
                elif os.path.exists(s.exe + "JOBTAR.EXE"):
                    os.remove(s.exe + "JOBTAR.EXE")
                code, out = s.run(env=s.environment(**env))
                self.assertEqual(code, 0)
                shown = [selected] if work and work["LIST.TMP"] else []
                self.assertEqual(out, "Localitzant fitxers...\n"
                                 + "".join(p + " " * (14 - len(p) % 14) + "\n" for p in shown)
                                 + ("" if shown else "\n") + "Enviant fitxers...\n")
                if work is None:
                    self.assertEqual(os.listdir(s.tmp), [])
                else:
                    self.assertEqual({n: s.read(n) for n in work}, work)
                    self.assertRegex(s.read("JOBTAR.INI").decode(),
                                     r"^\[Tar\]\r\nArchive=.*\r\nFileList=.*\r\nSend=HTTP\r\n$")
                    self.assertIn(b"[URL]\r\n", s.read("JOBHTTP.INI"))
                self.assertEqual(s.packer_log()[:1], ["ran"] if packer_ran else [])
                self.assertFalse(os.path.exists(nowhere) or os.path.exists(notmp))

    @unittest.skipUnless(namespace_mounts_work(), "no private mount namespace here")
    def test_with_no_variables_the_paths_start_at_the_root_folder(self):
        # No data root, temporary folder or programs folder: each path is formed from an empty
        # one, so the work files and the packer are at /, and the documents are under /DOCUMENT.
        # The job runs with / at a scratch folder, so that the host's / is never touched.
        new_root = os.path.join(self.base, "newroot")
        s = Job(new_root, root="", tmp="", exe="", packer=None)
        selected = s.put("DOCUMENT/a.xml", invoice(self.day(0)))
        s.put("DOCUMENT/b.xml", invoice(self.day(-1)))
        s.install_packer()
        env = s.environment(JOBROOT=None, JOBTMP=None, JOBEXE=None, TERM=None,
                            PACKER_RECORD="/packer.log", NEWROOT=new_root, JOB=os.path.abspath(JOBFACT))
        bound = {os.path.dirname(os.path.abspath(p)) for p in (JOBFACT, env["LD_PRELOAD"].split()[0])}
        done = subprocess.run(["unshare", "-rm", "sh", "-c", JAIL, "jail", *sorted(bound)], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.decode("latin-1"),
                         "Localitzant fitxers...\n/DOCUMENT/a.xml" + " " * 13
                         + "\nEnviant fitxers...\n")
        self.assertEqual(s.read("DIR.TMP"), lines(["/DOCUMENT/a.xml", "/DOCUMENT/b.xml"]))
        self.assertEqual(s.read("LIST.TMP"), lines(["/DOCUMENT/a.xml"]))
        tar = re.fullmatch(r"\[Tar\]\r\nArchive=\\(.*)\r\nFileList=\\LIST\.TMP\r\nSend=HTTP\r\n",
                           s.read("JOBTAR.INI").decode())
        self.assertIsNotNone(tar)
        self.assertRegex(tar.group(1), ARCHIVE)
        self.assertIn(b"\r\n[Files]\r\n1=\\" + tar.group(1).encode() + b"\r\n", s.read("JOBHTTP.INI"))
        # The packer ran from / (the empty data root), and nothing else was written there.
        self.assertEqual(s.packer_log(), ["ran", "cwd=/", "jobtmp=", "finished"])
        files = {n for n in os.listdir(new_root) if os.path.isfile(os.path.join(new_root, n))}
        self.assertEqual(files, {"DIR.TMP", "LIST.TMP", "JOBTAR.INI", "JOBHTTP.INI", "JOBTAR.EXE",
                                 "packer.log"})
        with open(selected, "rb") as f:
            self.assertEqual(f.read(), invoice(self.day(0)))

    def test_names_outside_the_code_page_never_take_another_documents_name(self):
        # Bytes that are not UTF-8 and a letter code page 850 lacks would both come back as "?":
        # the old document would take the recent one's name, and the recent one would name nothing.
        s = self.s
        doc = s.root + "DOCUMENT/"
        s.put("DOCUMENT/x\udcffy.xml", invoice("2001-01-01"))
        recent = s.put("DOCUMENT/x?y.xml", invoice(self.day(30)))
        s.put("DOCUMENT/z\u0141.xml", invoice(self.day(30)))
        s.put("DOCUMENT/\u0142/dins.xml", invoice(self.day(30)))
        cedilla = s.put("DOCUMENT/\u00e7.xml", invoice(self.day(30)))  # 0x87 in code page 850
        code, _ = s.run()
        self.assertEqual(code, 0)
        listed = (recent + "\r\n" + cedilla + "\r\n").encode("cp850")
        self.assertEqual(s.read("DIR.TMP"), listed)
        self.assertEqual(s.read("LIST.TMP"), listed)
        self.assertTrue(os.path.exists(doc + "x\udcffy.xml"))



# Root without the capabilities that let it read any file: a mode-000 file stops it as it stops a
# user.
WITHOUT_CAPABILITIES = ["setpriv", "--inh-caps=-all", "--ambient-caps=-all", "--bounding-set=-all",
                        "--"]
INCOMPLETE = "resultat: 14 (la configuració de la feina és incompleta)"


class SettingsTest(Scratch):
    """A run whose installation cannot send what the installation sends: it says why, and with the
    exit status asked for it is no success and starts no packer."""

    def setUp(self):
        super().setUp()
        self.fresh()

    def fresh(self):
        """A whole installation of its own, with one recent invoice."""
        self.s = Job(tempfile.mkdtemp(dir=self.base))
        self.s.put("Nuro.ini", b"[Empresa]\r\nNIF=B12345678   \r\n")
        self.s.put("DOCUMENT/a.xml", invoice(self.s.day(3)))
        self.log = os.path.join(self.s.base, "run.log")
        return self.s

    def run_job(self, command=None, **env):
        """Exit code, whether the packer ran, and the facts of this run's record."""
        for left in (self.log, self.s.record):
            if os.path.exists(left):
                os.remove(left)
        done = subprocess.run((command or []) + [JOBFACT],
                              env=self.s.environment(JOBFACT_LOG=self.log, **env),
                              cwd=self.s.base, capture_output=True, timeout=60)
        with open(self.log, encoding="utf-8") as f:
            facts = [line.split("] ", 1)[1] for line in f.read().splitlines()]
        return done.returncode, self.s.packer_ran(), facts

    def test_a_run_that_could_not_send_anything_is_not_a_success(self):
        def bare(s):
            return s.root.rstrip("/")

        def nuro_folder(s):
            os.remove(s.root + "Nuro.ini")
            os.mkdir(s.root + "Nuro.ini")

        def document_file(s):
            shutil.rmtree(s.root + "DOCUMENT")
            s.put("DOCUMENT", b"x")

        no_nif = "NIF buit: %sNuro.ini [Empresa] NIF: la tramesa no diria de quina empresa és"
        # (case, what breaks the installation, JOBROOT, the line that says why)
        cases = [
            ("data root without its closing separator", None, bare,
             lambda s: "no es troba: %sDOCUMENT" % bare(s)),
            ("data root missing", None, lambda s: s.base + "/enlloc/",
             lambda s: "no es troba: %s/enlloc/DOCUMENT" % s.base),
            ("no DOCUMENT folder", lambda s: shutil.rmtree(s.root + "DOCUMENT"), None,
             lambda s: "no es troba: %sDOCUMENT" % s.root),
            ("DOCUMENT a file", document_file, None,
             lambda s: "nom passat per alt: %sDOCUMENT (no és una carpeta)" % s.root),
            ("no Nuro.ini", lambda s: os.remove(s.root + "Nuro.ini"), None,
             lambda s: "no es troba: %sNuro.ini" % s.root),
            ("Nuro.ini a folder", nuro_folder, None,
             lambda s: "no llegit: %sNuro.ini: 70 accés denegat o fitxer bloquejat per un altre "
                       "programa (sistema: errno 21 EISDIR)" % s.root),
            ("DOCUMENT nobody may list", lambda s: os.chmod(s.root + "DOCUMENT", 0), None,
             lambda s: "nom passat per alt: %sDOCUMENT (no s'ha pogut llistar: 70 accés denegat o "
                       "fitxer bloquejat per un altre programa (sistema: errno 13 EACCES))" % s.root),
            ("Nuro.ini nobody may read", lambda s: os.chmod(s.root + "Nuro.ini", 0), None,
             lambda s: "no llegit: %sNuro.ini: 70 accés denegat o fitxer bloquejat per un altre "
                       "programa (sistema: errno 13 EACCES)" % s.root),
            ("no NIF", lambda s: s.put("Nuro.ini", b"[Enviament]\r\nServidor=x.local\r\n"), None,
             lambda s: no_nif % s.root),
            ("a NIF of blanks", lambda s: s.put("Nuro.ini", b"[Empresa]\r\nNIF=   \r\n"), None,
             lambda s: no_nif % s.root),
        ]
        # The whole installation: the packer runs and the run is a success; so it is with a
        # folder below DOCUMENT that cannot be listed, beside a document that can be read.
        self.assertEqual(self.run_job(JOBFACT_EXIT_STATUS="1")[:2], (0, True))
        os.makedirs(self.s.root + "DOCUMENT/privat", mode=0)
        command = WITHOUT_CAPABILITIES if os.geteuid() == 0 else []
        code, ran, facts = self.run_job(command, JOBFACT_EXIT_STATUS="1")
        self.assertEqual((code, ran), (0, True), facts)
        self.assertIn("documents: 1 llistat, 1 seleccionat, 0 no llegits", facts)
        for case, breaks, data_root, why in cases:
            with self.subTest(case):
                s = self.fresh()
                if breaks:
                    breaks(s)
                root = data_root(s) if data_root else s.root
                # As a user, whom a mode-000 file stops.
                command = WITHOUT_CAPABILITIES if os.geteuid() == 0 else []
                code, ran, facts = self.run_job(command, JOBROOT=root, JOBFACT_EXIT_STATUS="1")
                self.assertEqual((code, ran), (14, False), facts)
                self.assertIn(why(s), facts)
                self.assertIn("paquetador no iniciat: la configuració de la feina és incompleta",
                              facts)
                self.assertEqual(facts[-2], INCOMPLETE)
                # The suite's own callers: exit 0, the packer started as ever, the reason logged.
                code, ran, facts = self.run_job(command, JOBROOT=root)
                self.assertEqual((code, ran), (0, True), facts)
                self.assertIn(why(s), facts)
                self.assertEqual(facts[-2], "resultat: 0 (fet)")

    def test_a_session_file_that_cannot_be_read_is_told_with_its_system_code(self):
        s = self.s
        os.mkdir(s.tmp + "Sessio.ini")
        s.put("NuroTerm.ini", b"[Sistema]\r\nIdioma=CAT\r\n", s.tmp)
        os.chmod(s.tmp + "NuroTerm.ini", 0)
        command = WITHOUT_CAPABILITIES if os.geteuid() == 0 else []
        code, ran, facts = self.run_job(command, JOBFACT_EXIT_STATUS="1")
        # They are the session's, not the installation's: the run goes on and sends.
        self.assertEqual((code, ran), (0, True), facts)
        access = "70 accés denegat o fitxer bloquejat per un altre programa"
        self.assertIn("no llegit: %s\\Sessio.ini: %s (sistema: errno 21 EISDIR)" % (s.tmp, access),
                      facts)
        self.assertIn("no llegit: %s\\NuroTerm.ini: %s (sistema: errno 13 EACCES)" % (s.tmp, access),
                      facts)
        # A missing one is no news: most installations have none.
        shutil.rmtree(s.tmp + "Sessio.ini")
        os.remove(s.tmp + "NuroTerm.ini")
        code, ran, facts = self.run_job(JOBFACT_EXIT_STATUS="1")
        self.assertEqual((code, ran), (0, True), facts)
        self.assertFalse([f for f in facts if f.startswith("no llegit: ")], facts)

    def test_the_journal_warns_of_an_empty_nif_and_fails_the_run_for_it(self):
        s = self.s
        s.put("Nuro.ini", b"[Empresa]\r\nNIF=\r\n")
        journal = os.path.join(s.base, "journal")
        with open(journal, "wb") as stream:
            st = os.fstat(stream.fileno())
            done = subprocess.run([JOBFACT], env=s.environment(
                JOURNAL_STREAM="%d:%d" % (st.st_dev, st.st_ino), JOBFACT_EXIT_STATUS="1"),
                cwd=s.base, stdout=subprocess.DEVNULL, stderr=stream, timeout=60)
        self.assertEqual(done.returncode, 14)
        with open(journal, encoding="utf-8") as f:
            said = [(line[1], line.split("] ", 1)[1]) for line in f.read().splitlines()]
        self.assertIn(("4", "NIF buit: %sNuro.ini [Empresa] NIF: la tramesa no diria de quina "
                            "empresa és" % s.root), said)
        self.assertIn(("3", "paquetador no iniciat: la configuració de la feina és incompleta"),
                      said)
        self.assertIn(("3", INCOMPLETE), said)


if __name__ == "__main__":
    unittest.main()
