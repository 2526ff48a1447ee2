"""The profile writer under Wine: a writer killed at each point of its write, and a writer killed in
its turn while another waits. Run by scripts/test-windows, which sets WINEPREFIX and
JOBFACT_WINDOWS_BUILD."""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from test_windows_run import JOBFACT, WindowsJobTest, invoice
from job_scratch import kill  # noqa: E402 (its folder is on the path once test_windows_run is in)

BUILD = os.environ.get("JOBFACT_WINDOWS_BUILD", "")
DRIVER = os.path.join(BUILD, "test-programs", "PWDRIVER.EXE")
HOLDFILE = os.path.join(BUILD, "test-programs", "HOLDFILE.EXE")
DRIVE_C = os.path.join(os.environ.get("WINEPREFIX", ""), "drive_c")
TEMPORARY = re.compile(r"\d{8}\.tmp")


def content(path):
    with open(path, "rb") as f:
        return f.read()


def clear(path):
    """Removes what an earlier case left at `path`, had it failed."""
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)


def plant(kind, target, place):
    """Puts at `place`, made on the Unix side, a link to `target`, another name of it or a folder."""
    clear(place)
    if kind == "link":
        os.symlink(target, place)
    elif kind == "hard link":
        os.link(target, place)
    else:
        os.makedirs(os.path.join(place, "inner"))


@unittest.skipUnless(os.path.isfile(DRIVER) and os.path.isdir(DRIVE_C), "needs the Windows build")
class WindowsWriterTest(unittest.TestCase):
    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="jobfact-writer-", dir=DRIVE_C)
        self.addCleanup(shutil.rmtree, self.base, ignore_errors=True)
        self.path = os.path.join(self.base, "Prova.ini")
        self.win_path = "C:\\" + os.path.basename(self.base) + "\\Prova.ini"

    def driver(self, *args):
        done = subprocess.run(["wine", DRIVER, *args], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, timeout=120)
        self.assertEqual(done.returncode, 0, args)
        return done.stdout

    def stopped_writer(self, point, *args):
        """A writer whose first write stops at `point`; its process is the Wine process itself."""
        writer = subprocess.Popen(["wine", DRIVER, "stop=" + point, *args], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE)
        line = writer.stdout.readline()
        if line.rstrip(b"\r\n") != b"stopped " + point.encode():
            kill(writer)
            self.fail(f"the writer did not stop at {point}: {line!r}")
        return writer

    def test_writer_killed_at_each_point_leaves_the_old_or_the_new_file(self):
        prefix = b"[Abans]\r\n" + b"".join(b"Clau%d=%s\r\n" % (i, b"x" * 60) for i in range(2000))
        prefix += b"[Objectiu]\r\nComptador="
        suffix = b"\r\n[Final]\r\nA=B\r\n"
        for point, expected in (("created", b"vell"), ("copying", b"vell"), ("flushed", b"vell"),
                                ("replacing", b"vell"), ("replaced", b"nou")):
            with self.subTest(point):
                with open(self.path, "wb") as f:
                    f.write(prefix + b"vell" + suffix)
                kill(self.stopped_writer(point, "set", self.win_path, "Objectiu", "Comptador", "nou"))
                self.assertEqual(content(self.path), prefix + expected + suffix)
                left = [n for n in os.listdir(self.base) if TEMPORARY.fullmatch(n)]
                self.assertEqual(len(left), 0 if point == "replaced" else 1, left)

                self.driver("set", self.win_path, "Objectiu", "Comptador", "final")
                self.assertEqual(content(self.path), prefix + b"final" + suffix)
                self.assertEqual(sorted(set(os.listdir(self.base)) - set(left)), ["Prova.ini"])
                for name in left:
                    os.remove(os.path.join(self.base, name))

    def wait_for_tickets(self, count):
        """Until `count` turns have been asked for: the lock file's first 8 bytes count them (a
        safety net of 60 s, not a measure)."""
        drawn = 0
        for _ in range(6000):
            if os.path.exists(self.path + ".lck"):
                drawn = int.from_bytes(content(self.path + ".lck")[:8].ljust(8, b"\0"), "little")
            if drawn >= count:
                return
            time.sleep(0.01)
        self.fail(f"{drawn} turns asked for, not {count}")

    def test_writer_killed_in_its_turn_lets_the_waiting_ones_go_on_in_order(self):
        # A holds the turn and is killed there; B and then C wait. B goes on, and C's key comes
        # between B's first and second: each key asks for a turn of its own, served in order.
        with open(self.path, "wb") as f:
            f.write(b"[Comu]\r\nPrevi=1\r\n")
        holder = self.stopped_writer("replacing", "set", self.win_path, "Comu", "Mort", "1")
        waiters = []
        try:
            for args in (("keys", self.win_path, "Comu", "k", "15"),
                         ("set", self.win_path, "Comu", "Z", "1")):
                waiters.append(subprocess.Popen(["wine", DRIVER, *args], stdin=subprocess.DEVNULL))
                self.wait_for_tickets(len(waiters) + 1)
            self.assertEqual([w.poll() for w in waiters], [None, None])
        finally:
            kill(holder)
        for w in waiters:
            self.assertEqual(w.wait(timeout=120), 0)
        self.assertEqual(content(self.path), b"[Comu]\r\nPrevi=1\r\nk1=vk1\r\nZ=1\r\n" + b"".join(
            b"k%d=vk%d\r\n" % (i, i) for i in range(2, 16)))
        left = sorted(os.listdir(self.base))
        self.assertEqual(len(left), 2, left)  # the file and the killed writer's temporary copy
        self.assertRegex(left[1 - left.index("Prova.ini")], TEMPORARY)

    def hold(self, path, share):
        """Has another process hold `path` (a Unix path under the test folder) open with `share`
        (HOLDFILE); returns the step that lets it go."""
        marker = os.path.join(self.base, "held-" + share)
        win = lambda p: "C:\\" + os.path.relpath(p, DRIVE_C).replace("/", "\\")
        holder = subprocess.Popen(["wine", HOLDFILE, win(path), share, win(marker), "600000"],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)

        def release():
            if os.path.exists(marker):
                os.remove(marker)
            self.assertEqual(holder.wait(60), 0)

        self.addCleanup(release)
        for _ in range(3000):  # a safety net of 30 s, not a measure
            if os.path.exists(marker):
                return release
            self.assertIsNone(holder.poll(), "the holder could not open " + path)
            time.sleep(0.01)
        self.fail("the holder did not start")

    def test_four_writers_keep_every_key_whatever_stands_at_the_lock_file(self):
        # What stands at the lock file's name keeps it from serving; the writers take their turns
        # through the second part alone, at once (none waits for the lock file: each says so), and
        # lose no key.
        lock = self.path + ".lck"
        outside = tempfile.mkdtemp(prefix="jobfact-outside-", dir=DRIVE_C)
        self.addCleanup(shutil.rmtree, outside, ignore_errors=True)

        def held(share):
            def plant():
                with open(lock, "wb") as f:
                    f.write(b"\0" * 16)
                return self.hold(lock, share)
            return plant

        plants = {
            "folder": lambda: os.makedirs(os.path.join(lock, "inner")),
            "link to a folder": lambda: os.symlink(outside, lock),
            "file held open without sharing": held("none"),
            "file whose delete is pending": held("delete"),
        }
        for kind, plant in plants.items():
            with self.subTest(kind):
                with open(self.path, "wb") as f:
                    f.write(b"[Comu]\r\n")
                clear(lock)  # what an earlier case left, had it failed
                release = plant()
                writers = [subprocess.Popen(["wine", DRIVER, "bound=60000", "keys", self.win_path,
                                             "Comu", f"w{n}k", "30"], stdin=subprocess.DEVNULL,
                                            stdout=subprocess.PIPE) for n in range(4)]
                outs = [w.communicate(timeout=300)[0].decode().replace("\r", "").splitlines()
                        for w in writers]
                self.assertEqual([w.returncode for w in writers], [0] * 4)
                keys = content(self.path).split(b"\r\n")[1:-1]
                self.assertEqual(sorted(keys), sorted(b"w%dk%d=vw%dk%d" % (n, i, n, i)
                                                      for n in range(4) for i in range(1, 31)))
                for n, out in enumerate(outs):
                    self.assertEqual(out, [f"w{n}k{i} 0" for i in range(1, 31)] +
                                     ["second " + self.win_path + " 75"])
                self.assertEqual(os.listdir(outside), [])
                if release:
                    release()
                clear(lock)
                self.assertEqual(os.listdir(self.base), ["Prova.ini"])

    def test_a_holder_of_the_writers_mutex_loses_no_write(self):
        # Another process takes the writers' mutex first and keeps it, with the lock file serving,
        # a folder at its name or a holder of it. Each writer waits one bound, then its writes fail
        # at once: every key said written is in the file, every other key was said 70.
        lock = self.path + ".lck"

        def held():
            with open(lock, "wb") as f:
                f.write(b"\0" * 16)
            return self.hold(lock, "none")

        plants = {
            "lock file serving": lambda: None,
            "folder": lambda: os.makedirs(os.path.join(lock, "inner")),
            "file held open without sharing": held,
        }
        for kind, plant in plants.items():
            with self.subTest(kind):
                with open(self.path, "wb") as f:
                    f.write(b"[Comu]\r\n")
                clear(lock)
                release = plant()
                squatter = subprocess.Popen(["wine", DRIVER, "hold-second", self.win_path],
                                            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
                try:
                    self.assertEqual(squatter.stdout.readline().rstrip(b"\r\n"), b"held")
                    writers = [subprocess.Popen(["wine", DRIVER, "bound=1500", "keys",
                                                 self.win_path, "Comu", f"w{n}k", "30"],
                                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
                               for n in range(2)]
                    outs = [w.communicate(timeout=300)[0].decode().replace("\r", "").splitlines()
                            for w in writers]
                finally:
                    kill(squatter)
                self.assertEqual([w.returncode for w in writers], [0, 0])
                written = set(content(self.path).split(b"\r\n")[1:-1])
                said = [line.split() for out in outs for line in out if line.startswith("w")]
                self.assertEqual(len(said), 60, outs)
                lost = [key for key, status, *_ in said
                        if status == "0" and f"{key}=v{key}".encode() not in written]
                self.assertEqual(lost, [], "keys said written and lost")
                self.assertEqual([key for key, status, *_ in said
                                  if (status != "0" and f"{key}=v{key}".encode() in written) or
                                  status not in ("0", "70")], [])
                # One bound per writer: after its first write, none waits.
                for n, out in enumerate(outs):
                    self.assertIn(out[0], [f"w{n}k1 70 lock", f"w{n}k1 70 second"])
                    self.assertEqual(out[1:], [f"w{n}k{i} 70 earlier" for i in range(2, 31)])
                self.assertEqual(written, set())
                if release:
                    release()
                clear(lock)
                self.assertEqual(os.listdir(self.base), ["Prova.ini"])

    def test_what_stands_at_the_lock_file_changes_nothing_outside(self):
        # Planted on the Unix side: a link or another name of an outside file is replaced and its
        # target kept; where a folder stands, the write takes its turn at once through the second
        # part alone.
        outside = tempfile.mkdtemp(prefix="jobfact-outside-", dir=DRIVE_C)
        self.addCleanup(shutil.rmtree, outside, ignore_errors=True)
        keep = os.path.join(outside, "keep.ini")
        lock = self.path + ".lck"
        for kind in ("link", "hard link", "folder"):
            with self.subTest(kind):
                with open(keep, "wb") as f:
                    f.write(b"[Menu]\r\nTitol=x\r\n")
                with open(self.path, "wb") as f:
                    f.write(b"[Comu]\r\n")
                plant(kind, keep, lock)
                out = self.driver("bound=60000", "keys", self.win_path, "Comu", "k", "2")
                lines = out.decode().replace("\r", "").splitlines()
                self.assertEqual(lines[:2], ["k1 0", "k2 0"])
                self.assertEqual(content(self.path), b"[Comu]\r\nk1=vk1\r\nk2=vk2\r\n")
                self.assertEqual(content(keep), b"[Menu]\r\nTitol=x\r\n")
                if kind == "folder":
                    self.assertEqual(lines[2:], ["second " + self.win_path + " 75"])
                    self.assertTrue(os.path.isdir(os.path.join(lock, "inner")))
                    clear(lock)
                else:
                    self.assertEqual(lines[2:], [])
                self.assertEqual(os.listdir(self.base), ["Prova.ini"])


@unittest.skipUnless(os.path.isfile(JOBFACT) and os.path.isdir(DRIVE_C), "needs the Windows build")
class WindowsJobLockFileTest(WindowsJobTest):
    def test_what_stands_at_the_job_files_lock_files_is_not_written_or_deleted(self):
        # Planted on the Unix side before the run: the job files are written all the same, and the
        # files outside stay as they were.
        outside = os.path.join(self.base, "fora")
        os.makedirs(outside)
        for kind in ("link", "hard link", "folder"):
            with self.subTest(kind):
                victims = {}
                for name in ("JOBTAR.INI", "JOBHTTP.INI"):
                    victim = victims[name] = os.path.join(outside, name + ".keep")
                    with open(victim, "wb") as f:
                        f.write(b"[Menu]\r\nTitol=x\r\n")
                    plant(kind, victim, self.unix(self.tmp + name + ".lck"))
                self.write(self.root + "DOCUMENT\\a.xml", invoice(self.day(1)))
                code, _, _ = self.run_job()
                self.assertEqual(code, 0)
                self.assertIn(b"FileList=", self.read("JOBTAR.INI"))
                self.assertIn(b"[Files]", self.read("JOBHTTP.INI"))
                for victim in victims.values():
                    self.assertEqual(content(victim), b"[Menu]\r\nTitol=x\r\n")
                left = sorted(n for n in os.listdir(self.unix(self.tmp)) if n.endswith(".lck"))
                self.assertEqual(left, ["JOBHTTP.INI.lck", "JOBTAR.INI.lck"] if kind == "folder"
                                 else [])
                for name in left:
                    clear(self.unix(self.tmp + name))


if __name__ == "__main__":
    unittest.main()
