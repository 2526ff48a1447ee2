"""Hostile trees and work folders on Linux: links, FIFOs and devices planted in the temporary folder,
names that Windows could not hold, and steps that run out of memory. In every case the job ends
with 0 within seconds, and nothing outside its temporary folder changes."""

import fcntl
import os
import pty
import resource
import stat
import subprocess
import unittest

from job_scratch import JOBFACT, Job, Scratch, invoice
from test_reliability import SANITIZED, namespace_mounts_work

# A safety net only: each run here ends within a few seconds.
TIMEOUT = 60
# Memory enough for the job's own needs and far less than the large files below.
MEMORY_LIMIT = 512 << 20

ESCAPES = "\x1b]0;PWN\x07\x1b[2J"


def tree(base, leave_out):
    """Every entry under `base`, as a link, folder or file with its content, except `leave_out`."""
    entries = {}
    for folder, subfolders, names in os.walk(base):
        subfolders[:] = [n for n in subfolders
                         if os.path.join(folder, n) + "/" != leave_out]
        for name in subfolders + names:
            path = os.path.join(folder, name)
            if path in (leave_out, leave_out.rstrip("/")):
                continue
            info = os.lstat(path)
            if stat.S_ISLNK(info.st_mode):
                entries[path] = ("link", os.readlink(path))
            elif stat.S_ISREG(info.st_mode):
                with open(path, "rb") as f:
                    entries[path] = ("file", oct(info.st_mode), f.read())
            else:
                entries[path] = (oct(info.st_mode),)
    return entries


def limit_memory():
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))


def sparse(path, head, size):
    with open(path, "wb") as f:
        f.write(head)
        f.truncate(size)


class HostileTest(Scratch):
    def setUp(self):
        super().setUp()
        self.job = Job(os.path.join(self.base, "job"))
        self.outside = os.path.join(self.base, "imp")
        os.makedirs(self.outside + "/inner")
        for name, data in ((".dot", b"d"), ("factura.xml", b"f"), ("inner/x", b"x")):
            with open(os.path.join(self.outside, name), "wb") as f:
                f.write(data)

    def run_job(self, packer=True, **popen):
        """Runs the job; checks its exit code, that nothing outside its temporary folder (and the
        stand-in packer's record) changed, and whether the packer ran. Returns its output."""
        keep = {self.job.tmp, self.job.record}
        before = {p: e for p, e in tree(self.base, self.job.tmp).items() if p not in keep}
        code, out = self.job.run(**popen)
        self.assertEqual(code, 0)
        after = {p: e for p, e in tree(self.base, self.job.tmp).items() if p not in keep}
        self.assertEqual(after, before)
        self.assertEqual(self.job.packer_ran(), packer)
        return out

    def run_on_terminal(self, preexec_fn=None):
        """Runs the job with its output on a pseudo-terminal; returns its exit code and the bytes."""
        leader, follower = pty.openpty()
        child = subprocess.Popen([JOBFACT], env=self.job.environment(), cwd=self.base,
                                 stdout=follower, stderr=subprocess.DEVNULL,
                                 preexec_fn=preexec_fn)
        os.close(follower)
        out = b""
        while True:
            try:
                chunk = os.read(leader, 65536)
            except OSError:  # every writer is gone
                break
            if not chunk:
                break
            out += chunk
        os.close(leader)
        return child.wait(timeout=TIMEOUT), out

    def share_with_nobody(self, keep):
        """Gives every entry of the scratch folder but `keep` and the temporary folder to user
        65534; the temporary folder stays root's, shared with the sticky bit."""
        for folder, subfolders, names in os.walk(self.base):
            for name in [folder] + [os.path.join(folder, n) for n in subfolders + names]:
                if name != keep and name.rstrip("/") != self.job.tmp.rstrip("/"):
                    os.chown(name, 65534, 65534, follow_symlinks=False)
        os.chmod(self.job.tmp, 0o1777)

    def put_documents(self):
        self.job.put("DOCUMENT/a.xml", invoice(self.job.day(1)))
        self.job.put("DOCUMENT/sub/b.xml", invoice(self.job.day(0)))
        self.job.put("DOCUMENT/old.xml", invoice(self.job.day(-1)))
        return [self.job.root + "DOCUMENT/" + n for n in ("a.xml", "sub/b.xml")]

    def assert_selected(self, paths, name="LIST.TMP"):
        self.assertEqual(self.job.read(name), "".join(p + "\r\n" for p in paths).encode())


class JobLinksTest(HostileTest):
    def test_a_link_named_like_a_job_file_deletes_nothing_elsewhere(self):
        # The old job file in another letter case cannot go (read-only, or held by another
        # program), so the removal falls back to the folder of that name: a link to "imp". The job
        # file is not this run's, so the packer is held back.
        for name, hold in (("JOBTAR.INI", False), ("JOBHTTP.INI", False), ("JOBTAR.INI", True)):
            with self.subTest(name=name, held=hold):
                self.setUp()
                os.symlink("../../imp", self.job.tmp + name)
                other = self.job.put(name.lower(), b"x\n", self.job.tmp)
                if hold:
                    holder = open(other, "rb")
                    self.addCleanup(holder.close)
                    fcntl.flock(holder, fcntl.LOCK_SH)
                else:
                    os.chmod(other, 0o444)
                self.run_job(packer=False)
                self.assertEqual(self.job.read(name.lower()), b"x\n")

    def test_a_folder_named_like_a_job_file_is_never_emptied(self):
        # The old job file in another letter case cannot go (read-only), and a folder stands at the
        # job file's own name: the removal of the old files never enters it, whatever it is when
        # the removal gets there.
        for name in ("JOBTAR.INI", "JOBHTTP.INI"):
            with self.subTest(name=name):
                self.setUp()
                kept = self.job.put(name + "/kept.txt", b"k\n", self.job.tmp)
                os.chmod(self.job.put(name.lower(), b"x\n", self.job.tmp), 0o444)
                self.run_job(packer=False)
                with open(kept, "rb") as f:
                    self.assertEqual(f.read(), b"k\n")

    def test_work_files_are_never_written_through_links(self):
        victim = os.path.join(self.base, "victim")
        for links in ({"LIST.TMP": "victim", "DIR.TMP": "new"},
                      {"list.tmp": "victim", "dir.tmp": "new", "JOBTAR.INI": "victim"},
                      {"JOBHTTP.INI": "victim", "Dir.Tmp": "imp/factura.xml"}):
            with self.subTest(links=links):
                self.setUp()
                with open(victim, "wb") as f:
                    f.write(b"kept")
                selected = self.put_documents()
                for name, target in links.items():
                    os.symlink("../../" + target, self.job.tmp + name)
                self.run_job()
                self.assertFalse(os.path.lexists(os.path.join(self.base, "new")))
                for name in links:
                    self.assertTrue(stat.S_ISREG(os.lstat(self.job.tmp + name).st_mode), name)
                self.assert_selected(selected, "list.tmp" if "list.tmp" in links else "LIST.TMP")
                self.assertIn(b"FileList=", self.job.read("JOBTAR.INI"))
                self.assertIn(b"[Files]", self.job.read("JOBHTTP.INI"))


class LockFilesTest(HostileTest):
    """What is planted at the writers' lock files (the job file's name with ".lck") and at the work
    files: nothing outside changes, and the job writes all it writes with nothing planted."""

    def plant(self, name, kind):
        place = self.job.tmp + name
        keep = os.path.join(self.outside, "keep.ini")
        with open(keep, "wb") as f:
            f.write(b"[Menu]\r\nTitol=x\r\n")
        if kind == "link":
            os.symlink(keep, place)
        elif kind == "dangling link":
            os.symlink(os.path.join(self.outside, "none"), place)
        elif kind == "hard link":
            os.link(keep, place)
        elif kind == "fifo":
            os.mkfifo(place)
        elif kind == "junk":
            with open(place, "wb") as f:
                f.write(b"\xff" * 16)
        elif kind == "read-only":
            with open(place, "wb") as f:
                f.write(b"\0" * 16)
            os.chmod(place, 0o444)
        elif kind == "folder":
            os.makedirs(place + "/inner")

    def test_whatever_stands_at_a_lock_file_the_job_files_are_written(self):
        cases = [("JOBTAR.INI.lck", k) for k in ("link", "dangling link", "hard link", "fifo",
                                                 "junk", "read-only", "folder")]
        cases += [("JOBHTTP.INI.lck", "link"), ("JOBHTTP.INI.lck", "folder"),
                  ("LIST.TMP", "hard link"), ("DIR.TMP", "hard link"), ("dir.tmp", "hard link")]
        for name, kind in cases:
            with self.subTest(name=name, kind=kind):
                self.setUp()
                selected = self.put_documents()
                self.plant(name, kind)
                log = self.job.tmp + "run.log"
                self.run_job(env=self.job.environment(JOBFACT_LOG=log))
                self.assert_selected(selected)
                self.assertRegex(self.job.read("JOBTAR.INI"),
                                 rb"^\[Tar\]\r\nArchive=.*\.TAR\r\nFileList=.*LIST.TMP\r\n"
                                 rb"Send=HTTP\r\n$")
                self.assertRegex(self.job.read("JOBHTTP.INI"), rb"\[Files\]\r\n1=.*\.TAR\r\n$")
                left = sorted(n for n in os.listdir(self.job.tmp) if n.endswith(".lck"))
                record = self.job.read("run.log").decode()
                self.assertNotIn("no escrit", record)
                if kind == "folder":
                    # The lock file cannot serve there: the writes take their turns through the
                    # second part alone, and say so once.
                    self.assertEqual(left, [name])
                    self.assertEqual(record.count("escrit amb el torn de reserva: "), 1, record)
                    self.assertIn(name + ": 75 error d'accés al fitxer o al camí (sistema: "
                                  "errno 21 EISDIR)", record)
                    self.assertNotIn("sense torn", record)
                else:
                    self.assertEqual(left, [])
                    self.assertNotIn("sense torn", record)

    @unittest.skipUnless(os.geteuid() == 0, "needs another user to run the job as")
    def test_another_users_lock_file_in_a_shared_folder(self):
        # A writer run as root and killed leaves its lock file (0644) in a temporary folder shared
        # with the sticky bit: the job of another user can neither use it nor replace it, and writes
        # its job files in the second part of their turns alone, at once. A folder that others may
        # write is no folder of the job's own, sticky or not: the packer is held back.
        selected = self.put_documents()
        lock = self.job.put("JOBTAR.INI.lck", b"\0" * 16, self.job.tmp)
        os.chmod(lock, 0o644)
        self.share_with_nobody(keep=lock)
        log = self.job.tmp + "run.log"
        self.run_job(packer=False, env=self.job.environment(JOBFACT_LOG=log), user=65534,
                     group=65534, extra_groups=[])
        self.assert_selected(selected)
        self.assertIn(b"FileList=", self.job.read("JOBTAR.INI"))
        self.assertIn(b"[Files]", self.job.read("JOBHTTP.INI"))
        self.assertEqual(os.stat(lock).st_uid, 0)
        record = self.job.read("run.log").decode()
        self.assertRegex(record, r"escrit amb el torn de reserva: .*JOBTAR\.INI: .*JOBTAR\.INI\.lck: "
                                 r"75 error d'accés al fitxer o al camí \(sistema: errno 1 EPERM\)")
        self.assertNotIn("sense torn", record)
        self.assertNotIn("no escrit", record)
        self.assertIn("paquetador no iniciat: carpeta no segura: %s: altres usuaris hi poden "
                      "escriure; doneu a la feina una carpeta pròpia" % self.job.tmp.rstrip("/"),
                      record)

    def test_a_list_this_run_did_not_write_whole_is_not_packed(self):
        # A list left by someone else, read-only or held open, would have the packer pack and send
        # what it names.
        for case in ("read-only", "held"):
            with self.subTest(case):
                self.setUp()
                self.put_documents()
                place = self.job.put("LIST.TMP", b"/etc/hostname\r\n", self.job.tmp)
                if case == "read-only":
                    os.chmod(place, 0o444)
                else:
                    holder = open(place, "rb")
                    self.addCleanup(holder.close)
                    fcntl.flock(holder, fcntl.LOCK_EX)
                log = self.job.tmp + "run.log"
                code, _ = self.job.run(env=self.job.environment(JOBFACT_LOG=log))
                self.assertEqual(code, 0)
                self.assertEqual(self.job.read("LIST.TMP"), b"/etc/hostname\r\n")
                self.assertFalse(self.job.packer_ran())
                record = self.job.read("run.log").decode()
                self.assertRegex(record, r"no escrit sencer: .*\\LIST\.TMP: 70 ")
                self.assertIn("paquetador no iniciat", record)
        with self.subTest("a listing not written"):
            # A listing that names an outside document is not read: the list comes out empty, and
            # the packer is held back.
            self.setUp()
            self.put_documents()
            outside = os.path.join(self.outside, "factura.xml")
            with open(outside, "wb") as f:
                f.write(invoice(self.job.day(1)))
            place = self.job.put("DIR.TMP", outside.encode() + b"\r\n", self.job.tmp)
            os.chmod(place, 0o444)
            self.run_job(packer=False)
            self.assertEqual(self.job.read("LIST.TMP"), b"")


class SpecialFilesTest(HostileTest):
    def test_fifos_and_devices_are_not_opened(self):
        # Each would block the job for ever, or feed it without end.
        cases = [("tmp", "DIR.TMP"), ("tmp", "LIST.TMP"), ("tmp", "Sessio.ini"),
                 ("tmp", "NuroTerm.ini"), ("root", "Nuro.ini"), ("tmp", "dir.tmp")]
        for folder, name in cases:
            with self.subTest(name=name):
                self.setUp()
                selected = self.put_documents()
                place = (self.job.tmp if folder == "tmp" else self.job.root) + name
                os.mkfifo(place)
                self.run_job()
                # A FIFO at a work file's name is replaced by the work file; the others are read,
                # and passed over, but left.
                work_file = name.upper() in ("DIR.TMP", "LIST.TMP")
                self.assertEqual(stat.S_ISREG(os.lstat(place).st_mode), work_file)
                self.assert_selected(selected)
                self.assertIn(b"FileList=", self.job.read("JOBTAR.INI"))
        with self.subTest(old_job_file="JOBHTTP.INI"):
            # An old job file that is a FIFO is removed like any other and written anew.
            self.setUp()
            os.mkfifo(self.job.tmp + "JOBHTTP.INI")
            self.run_job()
            self.assertIn(b"[Files]", self.job.read("JOBHTTP.INI"))
        for folder, name in (("root", "Nuro.ini"), ("tmp", "Sessio.ini")):
            with self.subTest(device=name):
                self.setUp()
                selected = self.put_documents()
                os.symlink("/dev/zero", (self.job.tmp if folder == "tmp" else self.job.root) + name)
                self.run_job()
                self.assert_selected(selected)


    @unittest.skipUnless(os.geteuid() == 0 and namespace_mounts_work(),
                         "needs a private mount namespace and another user to run the job as")
    def test_each_failure_is_logged_with_its_own_system_code(self):
        # A FIFO mounted over the list's name cannot be removed (EBUSY) to make the list, and a
        # document the job's user may not read (EACCES) fails after that: the list's 75 in the run
        # log tells the system's code of its own failure.
        unreadable = self.put_documents()[0]
        os.chmod(unreadable, 0)
        planted = os.path.join(self.outside, "fifo")
        os.mkfifo(planted)
        list_path = self.job.put("LIST.TMP", b"", self.job.tmp)
        self.share_with_nobody(keep=None)
        log = self.job.tmp + "run.log"
        as_nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", JOBFACT]
        code, _ = self.job.run(
            command=["unshare", "-m", "sh", "-c", 'mount --bind "$1" "$2" && shift 2 && exec "$@"',
                     "sh", planted, list_path] + as_nobody,
            env=self.job.environment(JOBFACT_LOG=log))
        self.assertEqual(code, 0)
        self.assertFalse(self.job.packer_ran())
        record = self.job.read("run.log").decode()
        self.assertRegex(record, r"no llegit: .*/a\.xml: 70 ")
        self.assertRegex(record, r"no escrit sencer: .*LIST\.TMP: 75 error d'accés al fitxer o al "
                                 r"camí \(sistema: errno 16 EBUSY\)")


class NamesWindowsCouldNotHoldTest(HostileTest):
    def test_passed_over_by_the_listing(self):
        doc = self.job.root + "DOCUMENT/"
        # A CR in a folder name would end a listed line early and bring in a file from outside;
        # 0x1A would end the listing's text; escapes would reach the terminal.
        secret = os.path.join(self.base, "secret.bin")
        with open(secret, "wb") as f:
            f.write(invoice(self.job.day(1)))
        self.job.put("DOCUMENT/q\r" + secret + "\r/z.xml", invoice(self.job.day(1)))
        self.job.put("DOCUMENT/0\x1a.xml", invoice(self.job.day(1)))
        self.job.put("DOCUMENT/" + ESCAPES + ".xml", invoice(self.job.day(1)))
        self.job.put("DOCUMENT/del\x7f/c.xml", invoice(self.job.day(1)))
        self.job.put("DOCUMENT/tab\t.xml", invoice(self.job.day(1)))
        selected = self.put_documents()
        out = self.run_job()
        listed = [doc + n for n in ("a.xml", "old.xml", "sub/b.xml")]
        self.assertEqual(self.job.read("DIR.TMP"), "".join(p + "\r\n" for p in listed).encode())
        self.assert_selected(selected)
        self.assertNotIn("\x1b", out)


class TerminalTest(HostileTest):
    def test_allocation_failure_ends_no_run_and_shows_the_cursor(self):
        # Nuro.ini as one line of 2 GiB: reading it runs out of memory under the limit, in the
        # step that reads the owner's tax identifier. The run goes on to its end.
        if SANITIZED:
            self.skipTest("the sanitizers reserve more address space than the limit")
        selected = self.put_documents()
        sparse(self.job.root + "Nuro.ini", b"[Empresa]\r\nNIF=", 2 << 30)
        code, out = self.run_on_terminal(preexec_fn=limit_memory)
        self.assertEqual(code, 0)
        self.assertTrue(out.startswith(b"\x1b[?25l"), out[:40])
        self.assertTrue(out.endswith(b"\x1b[?25h"), out[-40:])
        self.assert_selected(selected)
        self.assertIn(b"FileList=", self.job.read("JOBTAR.INI"))
        self.assertTrue(self.job.packer_ran())

    def test_sparse_document_of_gigabytes_ends_no_run(self):
        if SANITIZED:
            self.skipTest("the sanitizers reserve more address space than the limit")
        self.put_documents()
        sparse(self.job.root + "DOCUMENT/big.xml", invoice(self.job.day(2)), 3 << 30)
        code, out = self.run_on_terminal(preexec_fn=limit_memory)
        self.assertEqual(code, 0)
        self.assertTrue(out.endswith(b"\x1b[?25h"), out[-40:])
        self.assertIn(b"FileList=", self.job.read("JOBTAR.INI"))
        self.assertTrue(self.job.packer_ran())

    def test_sparse_document_of_gigabytes_is_selected(self):
        if SANITIZED:
            self.skipTest("the sanitizers reserve more address space than the limit")
        selected = self.put_documents()
        sparse(self.job.root + "DOCUMENT/big.xml", invoice(self.job.day(2)), 3 << 30)
        code, _ = self.run_on_terminal(preexec_fn=limit_memory)
        self.assertEqual(code, 0)
        self.assert_selected(selected[:1] + [self.job.root + "DOCUMENT/big.xml"] + selected[1:])


if __name__ == "__main__":
    unittest.main()
