"""Reliability: a killed writer, concurrent writers, faults of the disk and the document tree, and
hostile names. The built jobfact and a small driver of the profile writer run over scratch folders."""

import contextlib
import fcntl
import os
import random
import re
import shutil
import subprocess
import time
import unittest

from job_scratch import JOBFACT, Job, Scratch, invoice, kill, reachable

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.join(HERE, "..", "build")
DRIVER = os.environ.get("PROFILE_WRITE_DRIVER", os.path.join(BUILD, "tests", "profile_write_driver"))
# Loaded by a job that user 65534 runs.
SHIM = reachable(os.environ.get("VANISH_SHIM", os.path.join(BUILD, "tests", "libvanish_shim.so")))
SANITIZED = os.environ.get("JOBFACT_SANITIZED") == "1"

# A writer call is retried for about this long while another program holds the file open.
WRITER_BOUND = 2.0
TEMPORARY = re.compile(r"\d{8}\.tmp")


def driver(*args, timeout=30):
    done = subprocess.run([DRIVER, *args], stdout=subprocess.PIPE, timeout=timeout)
    if done.returncode != 0:
        raise AssertionError(f"driver {args[0]} ended with {done.returncode}")
    return done.stdout


def stopped_writer(point, *args):
    """Starts the driver with a write that stops at `point`; returns it once it has stopped there."""
    writer = subprocess.Popen([DRIVER, "stop=" + point, *args], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE)
    line = writer.stdout.readline()
    if line != b"stopped %s\n" % point.encode():
        kill(writer)
        raise AssertionError(f"the writer did not stop at {point}: {line!r}")
    return writer


def wait_for_tickets(test, lock_file, count):
    """Waits until `count` turns have been asked for at a writer's lock file, whose first 8 bytes
    count them (a safety net of 30 s, not a measure)."""
    drawn = 0
    for _ in range(3000):
        try:
            with open(lock_file, "rb") as f:
                drawn = int.from_bytes(f.read(8).ljust(8, b"\0"), "little")
        except FileNotFoundError:
            pass
        if drawn >= count:
            return
        time.sleep(0.01)
    test.fail(f"{drawn} turns asked for, not {count}")


def content(path, mode="rb"):
    with open(path, mode) as f:
        return f.read()


def temporaries(folder):
    return sorted(n for n in os.listdir(folder) if n.lower().endswith(".tmp")
                  and n not in ("DIR.TMP", "LIST.TMP"))


def traced_environment(env):
    """The leak checker of a sanitized build refuses to run under a tracer."""
    env = dict(env)
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    return env


def strace_works():
    try:
        return subprocess.run(["strace", "-qq", "-o", "/dev/null", "true"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
    except OSError:
        return False


def namespace_mounts_work():
    try:
        return subprocess.run(
            ["unshare", "-rm", "sh", "-c", "mount -t tmpfs -o size=64k tmpfs /mnt"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
    except OSError:
        return False


# Holds, as another user, a read lock on every byte and a flock on each file named.
FOREIGN_HOLDER = """
import fcntl, os, sys
fds = [os.open(p, os.O_RDONLY) for p in sys.argv[1:]]
for fd in fds:
    fcntl.lockf(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
    fcntl.flock(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
print("held", flush=True)
sys.stdin.read()
"""


@contextlib.contextmanager
def foreign_read_locks(test, lock_files):
    """Plants each lock file as an earlier version left it (0644, the job user's) and has user
    65534, run through setpriv, hold it locked until the block ends."""
    for lock in lock_files:
        with open(lock, "wb") as f:
            f.write(b"\0" * 16)
        os.chmod(lock, 0o644)
        folder = os.path.dirname(lock)
        while folder.startswith(test.base):  # the user must reach it
            os.chmod(folder, os.stat(folder).st_mode | 0o005)
            folder = os.path.dirname(folder)
    holder = subprocess.Popen(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                               "/usr/bin/python3", "-c", FOREIGN_HOLDER, *lock_files],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        test.assertEqual(holder.stdout.readline(), b"held\n")
        yield holder
    finally:
        kill(holder)


def peak_memory_of(command, **popen):
    """Runs a program; returns its exit code and the peak resident size of it and its children."""
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **popen)
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    return child.returncode, usage.ru_maxrss * 1024


class WriterCrashTest(Scratch):
    # More than two of the writer's 64 KiB blocks, so that a copy can be stopped half-way.
    PREFIX = b"; kept as it is\r\n[Abans]\r\n" + b"".join(
        b"Clau%d=%s\r\n" % (i, b"x" * 60) for i in range(2000)) + b"[Objectiu]\r\nComptador="
    SUFFIX = b"\r\nDespr\x82s=1\r\n\r\n[Final]\r\nA=B\r\n"

    def test_writer_killed_at_each_point_leaves_the_old_or_the_new_file(self):
        # The writer stops at a chosen point of its write and is killed there: before the replace
        # the file holds the whole old state, after it the whole new one; the next write is not
        # hindered by what the killed writer left, and it leaves only its temporary copy behind.
        path = os.path.join(self.base, "Prova.ini")
        for point, expected in (("created", b"vell"), ("copying", b"vell"), ("flushed", b"vell"),
                                ("replacing", b"vell"), ("replaced", b"nou")):
            with self.subTest(point):
                with open(path, "wb") as f:
                    f.write(self.PREFIX + b"vell" + self.SUFFIX)
                writer = stopped_writer(point, "set", path, "Objectiu", "Comptador", "nou")
                kill(writer)
                self.assertEqual(content(path), self.PREFIX + expected + self.SUFFIX)
                left = [n for n in os.listdir(self.base) if TEMPORARY.fullmatch(n)]
                self.assertEqual(len(left), 0 if point == "replaced" else 1, left)

                driver("set", path, "Objectiu", "Comptador", "final")
                self.assertEqual(content(path), self.PREFIX + b"final" + self.SUFFIX)
                strays = sorted(set(os.listdir(self.base)) - {"Prova.ini"} - set(left))
                self.assertEqual(strays, [])
                for name in left:
                    os.remove(os.path.join(self.base, name))

    @unittest.skipUnless(strace_works(), "strace cannot trace here")
    def test_copy_flushed_before_the_rename_and_folder_after(self):
        path = os.path.join(self.base, "Prova.ini")
        with open(path, "wb") as f:
            f.write(b"[A]\r\nB=1\r\n")
        log = os.path.join(self.base, "trace")
        subprocess.run(["strace", "-qq", "-y", "-o", log, "-e", "trace=fsync,fdatasync,rename,renameat,"
                        "renameat2", DRIVER, "set", path, "A", "B", "2"], check=True,
                       env=traced_environment(os.environ))
        calls = [line for line in content(log, "r").splitlines() if "= 0" in line]
        renames = [i for i, c in enumerate(calls) if c.startswith("rename") and path in c]
        self.assertEqual(len(renames), 1, calls)
        r = renames[0]
        temporary = re.search(r'"([^"]*\.tmp)"', calls[r]).group(1)
        self.assertTrue(any(f"<{temporary}>" in c for c in calls[:r]), calls)
        self.assertTrue(any(f"<{self.base}>" in c for c in calls[r + 1:]), calls)


class ConcurrentWritersTest(Scratch):
    def test_sixteen_writers_lose_no_key(self):
        path = os.path.join(self.base, "Compartit.ini")
        with open(path, "wb") as f:
            f.write(b"[Comu]\r\nPrevi=1\r\n")
        writers = [subprocess.Popen([DRIVER, "keys", path, "Comu", f"w{n}k", "100"])
                   for n in range(16)]
        for w in writers:
            self.assertEqual(w.wait(timeout=600), 0)
        lines = content(path).split(b"\r\n")
        self.assertEqual(lines[:2], [b"[Comu]", b"Previ=1"])
        self.assertEqual(lines[-1], b"")
        keys = lines[2:-1]
        expected = {b"w%dk%d=vw%dk%d" % (n, i, n, i) for n in range(16) for i in range(1, 101)}
        missing = expected - set(keys)
        self.assertEqual(len(missing), 0, f"keys lost, e.g. {sorted(missing)[:3]}")
        self.assertEqual(len(keys), 1600)
        # Each writer's keys stand in the order it wrote them.
        for n in range(16):
            own = [k for k in keys if k.startswith(b"w%dk" % n)]
            self.assertEqual(own, [b"w%dk%d=vw%dk%d" % (n, i, n, i) for i in range(1, 101)])
        self.assertEqual(os.listdir(self.base), ["Compartit.ini"])

    def test_twelve_writers_keep_every_key_whatever_stands_at_the_lock_file(self):
        # Each planted thing is replaced by a lock file of the writers' own (a counter that makes
        # no sense starts again), and the turns hold as with nothing planted.
        path = os.path.join(self.base, "Compartit.ini")
        outside = os.path.join(self.base, "outside")
        os.makedirs(outside)
        plants = {
            "fifo": lambda lock: os.mkfifo(lock),
            "dangling link": lambda lock: os.symlink(os.path.join(outside, "none"), lock),
            "junk counter": lambda lock: open(lock, "wb").write(b"\xff" * 16),
            # Not replaced: the writers take their turns through the second part alone.
            "folder": lambda lock: os.makedirs(os.path.join(lock, "inner")),
        }
        for kind, plant in plants.items():
            with self.subTest(kind):
                with open(path, "wb") as f:
                    f.write(b"[Comu]\r\n")
                if os.path.isdir(path + ".lck"):
                    shutil.rmtree(path + ".lck")  # what an earlier case left
                elif os.path.lexists(path + ".lck"):
                    os.remove(path + ".lck")
                plant(path + ".lck")
                writers = [subprocess.Popen([DRIVER, "bound=60000", "keys", path, "Comu", f"w{n}k",
                                             "15"], stdout=subprocess.PIPE) for n in range(12)]
                outs = [w.communicate(timeout=600)[0].decode().splitlines() for w in writers]
                self.assertEqual([w.returncode for w in writers], [0] * 12)
                keys = content(path).split(b"\r\n")[1:-1]
                self.assertEqual(sorted(keys), sorted(b"w%dk%d=vw%dk%d" % (n, i, n, i)
                                                      for n in range(12) for i in range(1, 16)))
                self.assertEqual(os.listdir(outside), [])
                left = ["Compartit.ini", "Compartit.ini.lck", "outside"] if kind == "folder" \
                    else ["Compartit.ini", "outside"]
                self.assertEqual(sorted(os.listdir(self.base)), left)
                # Every write took a turn, and says how once the lock file could not serve.
                for n, out in enumerate(outs):
                    self.assertEqual(out[:15], [f"w{n}k{i} 0" for i in range(1, 16)])
                    self.assertEqual(out[15:], [f"second {path} 75"] if kind == "folder" else [])

    def test_a_stalled_holder_costs_one_bound_per_file(self):
        # Once a writer has waited the bound in vain, its later writes of that file fail at once,
        # and none is written without its turn.
        path = os.path.join(self.base, "Compartit.ini")
        with open(path, "wb") as f:
            f.write(b"[Comu]\r\n")
        holder = stopped_writer("replacing", "set", path, "Comu", "Mort", "1")
        try:
            out = driver("bound=200", "keys", path, "Comu", "k", "4", timeout=60)
        finally:
            kill(holder)
        self.assertEqual(out.decode().splitlines(),
                         ["k1 70 lock", "k2 70 earlier", "k3 70 earlier", "k4 70 earlier"])
        self.assertEqual(content(path), b"[Comu]\r\n")

    def test_a_holder_of_the_second_part_loses_no_write(self):
        # Another process keeps the folder lock, with the lock file serving or a folder in its
        # place: each writer waits one bound, then its writes fail at once (70); none is written
        # without its turn, and the holder is named.
        path = os.path.join(self.base, "Compartit.ini")
        for kind in ("lock file", "folder at the lock file"):
            with self.subTest(kind):
                with open(path, "wb") as f:
                    f.write(b"[Comu]\r\n")
                if kind != "lock file":
                    os.makedirs(os.path.join(path + ".lck", "inner"))
                squatter = subprocess.Popen([DRIVER, "hold-second", path], stdin=subprocess.PIPE,
                                            stdout=subprocess.PIPE)
                try:
                    self.assertEqual(squatter.stdout.readline(), b"held\n")
                    writers = [subprocess.Popen([DRIVER, "bound=1500", "keys", path, "Comu",
                                                 f"w{n}k", "30"], stdout=subprocess.PIPE)
                               for n in range(2)]
                    outs = [w.communicate(timeout=120)[0].decode().splitlines() for w in writers]
                finally:
                    kill(squatter)
                self.assertEqual([w.returncode for w in writers], [0, 0])
                self.assertEqual(content(path), b"[Comu]\r\n")
                named = f"second {squatter.pid} (profile_write_d)"
                for n, out in enumerate(outs):
                    self.assertIn(out[0], [f"w{n}k1 70 lock", f"w{n}k1 70 {named}"])
                    self.assertEqual(out[1:], [f"w{n}k{i} 70 earlier" for i in range(2, 31)])
                self.assertIn(f"w0k1 70 {named}", [outs[0][0], outs[1][0].replace("w1", "w0")])
                if kind != "lock file":
                    shutil.rmtree(path + ".lck")
                self.assertEqual(sorted(os.listdir(self.base)), ["Compartit.ini"])

    @unittest.skipUnless(os.geteuid() == 0, "needs another user to hold the lock")
    def test_twelve_writers_keep_every_key_while_another_user_keeps_a_read_lock(self):
        # A lock file left open to others (0644, as an earlier version made it) is locked for good
        # by another user: read locks on every byte and a flock. The writers replace it and take
        # their turns at once; with a bound of 2 s, a writer kept waiting would say 70.
        path = os.path.join(self.base, "Compartit.ini")
        with open(path, "wb") as f:
            f.write(b"[Comu]\r\n")
        with foreign_read_locks(self, [path + ".lck"]):
            writers = [subprocess.Popen([DRIVER, "bound=2000", "keys", path, "Comu", f"w{n}k",
                                         "15"], stdout=subprocess.PIPE) for n in range(12)]
            outs = [w.communicate(timeout=600)[0].decode() for w in writers]
        self.assertEqual([w.returncode for w in writers], [0] * 12)
        for n, out in enumerate(outs):
            self.assertEqual(out.splitlines(), [f"w{n}k{i} 0" for i in range(1, 16)])
        keys = content(path).split(b"\r\n")[1:-1]
        self.assertEqual(sorted(keys), sorted(b"w%dk%d=vw%dk%d" % (n, i, n, i)
                                              for n in range(12) for i in range(1, 16)))
        self.assertEqual(os.listdir(self.base), ["Compartit.ini"])

    @unittest.skipUnless(os.geteuid() == 0, "needs another user to hold the lock")
    def test_the_job_under_another_users_read_locks_writes_its_files_and_packs(self):
        # Both job files' lock files held as above for the whole run: the run writes the job
        # files whole, each write in its turn, and starts the packer (a write kept waiting would
        # be refused after a minute, with "no escrit" in the log).
        job = Job(os.path.join(self.base, "job"))
        job.put("DOCUMENT/a.xml", invoice(job.day(1)))
        log = job.tmp + "run.log"
        with foreign_read_locks(self, [job.tmp + "JOBTAR.INI.lck", job.tmp + "JOBHTTP.INI.lck"]):
            code, _ = job.run(env=job.environment(JOBFACT_LOG=log))
        self.assertEqual(code, 0)
        self.assertRegex(job.read("JOBTAR.INI"), rb"^\[Tar\]\r\nArchive=.*\.TAR\r\n"
                                                 rb"FileList=.*LIST.TMP\r\nSend=HTTP\r\n$")
        self.assertRegex(job.read("JOBHTTP.INI"), rb"^\[URL\]\r\nSite=localhost\r\n(.*\r\n){4}"
                                                  rb"\[Vars\]\r\n1=NIF=\r\n\[Files\]\r\n1=.*\.TAR\r\n$")
        record = content(log).decode("latin-1")
        self.assertNotIn("no escrit", record)
        self.assertNotIn(" torn", record)
        self.assertTrue(job.packer_ran())
        self.assertEqual(sorted(n for n in os.listdir(job.tmp) if n.endswith(".lck")), [])

    def test_writer_killed_in_its_turn_lets_the_next_go_on_in_order(self):
        # A holds the turn and is killed there; B and then C wait. B goes on first, and C's key
        # comes between B's first and second: each key asks for a turn of its own, served in the
        # order asked.
        path = os.path.join(self.base, "Compartit.ini")
        with open(path, "wb") as f:
            f.write(b"[Comu]\r\nPrevi=1\r\n")
        holder = stopped_writer("replacing", "set", path, "Comu", "Mort", "1")
        waiters = []
        try:
            for args in (("keys", path, "Comu", "k", "20"), ("set", path, "Comu", "Z", "1")):
                waiters.append(subprocess.Popen([DRIVER, *args]))
                wait_for_tickets(self, path + ".lck", len(waiters) + 1)
            self.assertEqual([w.poll() for w in waiters], [None, None])
        finally:
            kill(holder)
        for w in waiters:
            self.assertEqual(w.wait(timeout=60), 0)
        self.assertEqual(content(path), b"[Comu]\r\nPrevi=1\r\nk1=vk1\r\nZ=1\r\n" + b"".join(
            b"k%d=vk%d\r\n" % (i, i) for i in range(2, 21)))
        left = sorted(os.listdir(self.base))
        self.assertEqual(len(left), 2, left)  # the file and the killed writer's temporary copy
        self.assertRegex(left[1 - left.index("Compartit.ini")], TEMPORARY)


class FaultTest(Scratch):
    @unittest.skipUnless(namespace_mounts_work(), "no private mount namespace here")
    def test_disk_full_during_the_copy(self):
        # A 64 KiB file system: the 40 KiB profile file fits once but not twice, so its copy runs
        # out of space; a job whose temporary folder is full writes nothing and still ends with 0.
        small = os.path.join(self.base, "small")
        out = os.path.join(self.base, "out")
        os.makedirs(small)
        os.makedirs(out)
        job = Job(os.path.join(self.base, "job"))
        job.put("DOCUMENT/a.xml", invoice(job.day(3)))
        profile = b"[Gran]\r\n" + b"".join(b"K%d=%s\r\n" % (i, b"v" * 90) for i in range(400))
        with open(os.path.join(out, "Gran.ini"), "wb") as f:
            f.write(profile)
        script = r"""
set -u
mount -t tmpfs -o size=64k tmpfs "$SMALL" || exit 99
mkdir "$SMALL/p" "$SMALL/tmp"
cp "$OUT/Gran.ini" "$SMALL/p/Gran.ini"
"$DRIVER" set "$SMALL/p/Gran.ini" Gran K5 changed; echo $? > "$OUT/driver.code"
"$DRIVER" bound=60000 set "$SMALL/p/Gran.ini" Gran K5 changed > "$OUT/driver.status"
cp "$SMALL/p/Gran.ini" "$OUT/after.ini"; ls -a "$SMALL/p" > "$OUT/p.list"
printf '[Usuari]\r\nNomMenu=M\r\n' > "$SMALL/tmp/Sessio.ini"
head -c 100000 /dev/zero > "$SMALL/tmp/filler" 2>/dev/null
JOBTMP="$SMALL/tmp/" JOBFACT_LOG="$OUT/run.log" "$JOBFACT" > /dev/null; echo $? > "$OUT/job.code"
ls -a "$SMALL/tmp" > "$OUT/tmp.list"; cp "$SMALL/tmp/Sessio.ini" "$OUT/Sessio.ini"
rm "$SMALL/tmp/filler"
JOBTMP="$SMALL/tmp/" "$JOBFACT" > /dev/null
cp "$SMALL/tmp/JOBTAR.INI" "$OUT/JOBTAR.INI"
"""
        env = job.environment(SMALL=small, OUT=out, DRIVER=DRIVER, JOBFACT=JOBFACT)
        subprocess.run(["unshare", "-rm", "sh", "-c", script], env=env, check=True, timeout=60)

        def result(name):
            with open(os.path.join(out, name), "rb") as f:
                return f.read()

        self.assertEqual(result("driver.code"), b"0\n")
        self.assertEqual(result("driver.status"), b"K5 61\n")  # a full disk is told as such
        self.assertEqual(result("after.ini"), profile)
        self.assertEqual(result("p.list").split(), [b".", b"..", b"Gran.ini"])
        self.assertEqual(result("job.code"), b"0\n")
        # The log says what the system said: a full disk, not just a 61.
        self.assertRegex(result("run.log").decode(),
                         r"no escrit: .*JOBTAR\.INI \[Tar\] \w+: 61 disc ple \(sistema: errno 28 ENOSPC\)")
        self.assertFalse([n for n in result("tmp.list").decode().split()
                          if TEMPORARY.fullmatch(n) or n.endswith(".lck")])
        self.assertEqual(result("Sessio.ini"), b"[Usuari]\r\nNomMenu=M\r\n")
        # Once there is room again, the job writes its files as usual.
        self.assertRegex(result("JOBTAR.INI"), rb"^\[Tar\]\r\nArchive=.*\r\nFileList=.*\r\nSend=HTTP\r\n$")

    def test_read_only_and_locked_job_files(self):
        # A read-only job file is given up at once; a locked one costs the writer its bound per
        # call (four calls for JOBTAR.INI). The rest of the run is done as usual, but the packer is
        # not handed the old job file. Both cases run side by side.
        old = b"[Tar]\r\nArchive=OLD\r\nChain=X\r\n"
        jobs = {}
        for case in ("read-only", "locked"):
            job = Job(os.path.join(self.base, case))
            job.put("DOCUMENT/a.xml", invoice(job.day(0)))
            job.put("DOCUMENT/b.xml", invoice(job.day(-1)))
            job.put("JOBTAR.INI", old, job.tmp)
            jobs[case] = job
        os.chmod(jobs["read-only"].tmp + "JOBTAR.INI", 0o444)
        holder = open(jobs["locked"].tmp + "JOBTAR.INI", "rb")
        self.addCleanup(holder.close)
        fcntl.flock(holder, fcntl.LOCK_EX)

        started = {case: job.start() for case, job in jobs.items()}
        for case, job in jobs.items():
            with self.subTest(case):
                out, _ = started[case].communicate(timeout=4 * WRITER_BOUND + 10)
                self.assertEqual(started[case].returncode, 0)
                self.assertEqual(job.read("JOBTAR.INI"), old)
                self.assertEqual(job.read("LIST.TMP"), (job.root + "DOCUMENT/a.xml\r\n").encode())
                http = job.read("JOBHTTP.INI")
                self.assertRegex(http, rb"^\[URL\]\r\nSite=localhost\r\n(.*\r\n){4}\[Vars\]\r\n"
                                       rb"1=NIF=\r\n\[Files\]\r\n1=.*\.TAR\r\n$")
                self.assertFalse(job.packer_ran())
                self.assertEqual(temporaries(job.tmp), [])

    def test_line_feed_in_a_setting_adds_no_line_to_the_job_file(self):
        # A value is written up to its first line break, so that a reader splitting lines at LF
        # finds no key or section that the settings did not hold.
        job = Job(os.path.join(self.base, "job"))
        job.put("DOCUMENT/a.xml", invoice(job.day(1)))
        job.put("Nuro.ini", b"[Empresa]\r\nNIF=B1\n[URL]\nSite=evil\r\n"
                            b"[Enviament]\r\nServidor=srv\nPort=1\r\n")
        code, _ = job.run()
        self.assertEqual(code, 0)
        http = job.read("JOBHTTP.INI")
        self.assertRegex(http, rb"^\[URL\]\r\nSite=srv\r\n(.*\r\n){4}\[Vars\]\r\n1=NIF=B1\r\n"
                               rb"\[Files\]\r\n1=.*\.TAR\r\n$")
        self.assertNotIn(b"\n", http.replace(b"\r\n", b""))

    def test_hostile_document_tree(self):
        # Run as an ordinary user where the tests run as root, so that a folder without rights is
        # one for the job too.
        job = Job(os.path.join(self.base, "job"))
        doc = job.root + "DOCUMENT/"
        job.put("DOCUMENT/a.xml", invoice(job.day(2)))
        job.put("DOCUMENT/b.xml", invoice(job.day(-2)))
        gone = job.put("DOCUMENT/gone.xml", invoice(job.day(2)))
        job.put("DOCUMENT/zero.xml", b"")
        job.put("DOCUMENT/x.xml/in.xml", invoice(job.day(1)))
        job.put("DOCUMENT/closed/secret.xml", invoice(job.day(1)))
        os.chmod(doc + "closed", 0)
        os.symlink(".", doc + "loop")
        os.symlink("..", doc + "up.xml")
        os.symlink("l2.xml", doc + "l1.xml")
        os.symlink("l1.xml", doc + "l2.xml")
        big_size = 200 * 1024 * 1024
        for name, size in (("big.xml", big_size), ("big2.xml", 120 * 1024 * 1024)):
            with open(doc + name, "wb") as f:  # sparse: a head, then zeros
                f.write(invoice(job.day(4)))
                f.truncate(size)
        as_user = {}
        if os.geteuid() == 0:
            as_user = {"user": 65534, "group": 65534, "extra_groups": []}
            os.chmod(self.base, 0o755)
            for folder, subfolders, names in os.walk(job.base):
                for name in [folder] + [os.path.join(folder, n) for n in subfolders + names]:
                    os.chown(name, 65534, 65534, follow_symlinks=False)
        options = dict(ASAN_OPTIONS=":".join(filter(None, [
            os.environ.get("ASAN_OPTIONS"), "verify_asan_link_order=0"])))
        env = job.environment(LD_PRELOAD=SHIM, VANISH_PATH=gone, **options)
        code, peak = peak_memory_of([JOBFACT], env=env, cwd=self.base, **as_user)
        os.chmod(doc + "closed", 0o755)

        self.assertEqual(code, 0)
        self.assertFalse(os.path.exists(gone), "the document did not vanish")
        listed = ["a.xml", "b.xml", "big.xml", "big2.xml", "gone.xml", "zero.xml", "x.xml/in.xml"]
        self.assertEqual(job.read("DIR.TMP"), "".join(doc + n + "\r\n" for n in listed).encode())
        selected = ["a.xml", "big.xml", "big2.xml", "x.xml/in.xml"]
        self.assertEqual(job.read("LIST.TMP"), "".join(doc + n + "\r\n" for n in selected).encode())
        self.assertTrue(job.packer_ran())
        if not SANITIZED:  # the sanitizers' own memory hides the job's
            # Documents are read only as far as their issue date, so none is ever held whole.
            self.assertLess(peak, 32 * 1024 * 1024, "a large document was held in memory")


# Blanks, quotes, command separators and command substitutions in every folder name, arranged so that
# a shell would run them, and letters that code page 850 holds.
HOSTILE = " $(touch pwned) `touch pwned2` \"q\" 'a' ; b & c | ç é"


class HostileNamesTest(Scratch):
    def test_folder_names_select_and_write_and_run_nothing_else(self):
        job = Job(self.base, "dades" + HOSTILE, "tmp" + HOSTILE, "programes" + HOSTILE)
        doc = job.root + "DOCUMENT/"
        job.put("DOCUMENT/" + "factura" + HOSTILE + ".xml", invoice(job.day(1)))
        job.put("DOCUMENT/vella.xml", invoice(job.day(-1)))
        job.put("DOCUMENT/sub" + HOSTILE + "/b.xml", invoice(job.day(0)))
        job.put("Nuro.ini", b"[Empresa]\r\nNIF=B1 & $(touch pwned)\r\n")
        trace = os.path.join(self.base, "exec.log")
        command = [JOBFACT]
        env = job.environment()
        if strace_works():
            command = ["strace", "-f", "-qq", "-xx", "-s", "4096", "-e", "trace=execve",
                       "-e", "signal=none", "-o", trace] + command
            env = traced_environment(env)
        code, out = job.run(command=command, env=env)
        self.assertEqual(code, 0)

        # The job's texts are in code page 850: the names come back as those bytes.
        selected = [doc + "factura" + HOSTILE + ".xml", doc + "sub" + HOSTILE + "/b.xml"]
        self.assertEqual(job.read("LIST.TMP"),
                         "".join(p + "\r\n" for p in selected).encode("cp850"))
        tmp = job.tmp + "\\"
        tar = job.read("JOBTAR.INI")
        self.assertIn(("FileList=" + tmp + "\\LIST.TMP\r\n").encode("cp850"), tar)
        self.assertIn(b"1=NIF=B1 & $(touch pwned)\r\n", job.read("JOBHTTP.INI"))
        for folder, _, names in os.walk(self.base):
            self.assertFalse([n for n in names if n.startswith("pwned")], folder)
        self.assertTrue(job.packer_ran())
        if os.path.exists(trace):
            programs = [bytes.fromhex(p.replace("\\x", "")).decode()
                        for p in re.findall(r'execve\("([^"]*)"', content(trace, "r"))]
            self.assertEqual(programs, [JOBFACT, job.exe + "JOBTAR.EXE"])

    def test_letters_outside_code_page_850(self):
        # A name with a letter that code page 850 lacks comes out with "?" in its place, as on
        # Windows: the data root is not found and nothing is selected, but the run ends as usual.
        job = Job(self.base, root="arrel €")
        job.put("DOCUMENT/a.xml", invoice(job.day(1)))
        code, _ = job.run()
        self.assertEqual(code, 0)
        self.assertEqual(job.read("LIST.TMP"), b"")
        self.assertTrue(job.packer_ran())
        self.assertEqual(sorted(os.listdir(self.base)), ["arrel €", "exe", "packer.log", "tmp"])


class HostileProfileTest(Scratch):
    def test_nul_bytes_long_lines_and_many_sections(self):
        rng = random.Random(1)
        long_value = b"v" + bytes(rng.choice(b"abcdefgh=\"' ") for _ in range(1 << 20)) + b"v"
        head = (b"[Nuls]\r\nA\0B=x\0y\r\nC=\0\r\n\0\r\n; \0 comment\r\n"
                b"[Llarg]\r\nValor=" + long_value + b"\r\n; " + b"c" * (1 << 20) + b"\r\n")
        sections = b"".join(b"[S%d]\r\nK=%d\r\n" % (i, i) for i in range(5000))
        path = os.path.join(self.base, "Hostil.ini")
        with open(path, "wb") as f:
            f.write(head + sections)
        self.assertEqual(driver("read", path, "Nuls", "C"), b"\0")
        self.assertEqual(driver("read", path, "Llarg", "Valor"), long_value)
        self.assertEqual(driver("read", path, "S4999", "K"), b"4999")

        driver("set", path, "S2500", "K", "nou")
        driver("set", path, "S4999", "Nova", "1")
        expected = (head + sections).replace(b"[S2500]\r\nK=2500\r\n", b"[S2500]\r\nK=nou\r\n")
        expected += b"Nova=1\r\n"
        with open(path, "rb") as f:
            self.assertEqual(f.read(), expected)
        self.assertEqual(driver("read", path, "Nuls", "C"), b"\0")
        self.assertEqual(temporaries(self.base), [])


if __name__ == "__main__":
    unittest.main()
