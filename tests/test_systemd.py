#!/usr/bin/env python3
"""The scheduled run as an administrator meets it.

ExitStatus and Journal run the built job with a packer stand-in (a shell script that ends as told):
the exit status that JOBFACT_EXIT_STATUS=1 asks for, and the record that goes to a journal stream.

UnderSystemd installs the Debian package in a Debian 12 root booted with systemd as PID 1 under
systemd-nspawn (private network: only loopback), with the sample receiver inside under PHP's
built-in server, and runs the service in the default layout and on a data root shared through a
group, set up by the manual page's own commands; then with the receiver stopped; then rotates the
run log, enables the timer and purges the package. The root is made once by debootstrap from the
Debian mirror that apt uses and kept in /var/cache/jobfact-test; each run boots a copy of it.

Environment: JOBFACT_EXE (the job), JOBFACT_DEBIAN_PACKAGE (the folder scripts/package-debian
built the Debian package into). Arguments are unittest's (class or test names).
"""
import datetime
import fcntl
import hashlib
import io
import json
import os
import re
import shutil
import socket
import stat
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parent
SAMPLE = SOURCE / "sample"
sys.path.insert(0, str(SAMPLE))
import make_invoices  # noqa: E402

JOBFACT = os.path.abspath(os.environ.get("JOBFACT_EXE", "jobfact"))
PACKAGES = Path(os.environ.get("JOBFACT_DEBIAN_PACKAGE", "build/debian-package")).resolve()
VERSION = re.search(r"project\(jobfact VERSION ([0-9.]+)",
                    (SOURCE / "CMakeLists.txt").read_text()).group(1)

# The exit codes that JOBFACT_EXIT_STATUS=1 gives, as jobfact(1) documents them.
DONE, NOT_STARTED, PACKER_FAILED, NOT_DELIVERED, REFUSED, INCOMPLETE, SERVER_FAILED = (
    0, 10, 11, 12, 13, 14, 15)


def run_job(root, tmp, programs, stderr=subprocess.PIPE, **env):
    environment = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "JOBROOT": f"{root}/",
                   "JOBTMP": f"{tmp}/", "JOBEXE": f"{programs}/"}
    environment.update({k: str(v) for k, v in env.items()})
    return subprocess.run([JOBFACT], env=environment, cwd=root, stdout=subprocess.PIPE,
                          stderr=stderr, stdin=subprocess.DEVNULL, timeout=60)


class StandIn(unittest.TestCase):
    """A scratch installation whose packer is a shell script."""

    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="systemd-test-"))
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.root, self.tmp, self.programs = (self.dir / n for n in ("dades", "tmp", "programes"))
        for folder in (self.root, self.tmp, self.programs):
            folder.mkdir()
        shutil.copy(SAMPLE / "Sessio.ini", self.tmp)
        shutil.copy(SAMPLE / "NuroTerm.ini", self.tmp)

    def packer(self, body):
        packer = self.programs / "JOBTAR.EXE"
        packer.write_text("#!/bin/sh\n" + body + "\n")
        packer.chmod(0o755)


class ExitStatus(StandIn):
    def test_the_code_says_how_the_hand_over_went_only_when_asked(self):
        shutil.copy(SAMPLE / "Nuro.ini", self.root)
        (self.root / "DOCUMENT").mkdir()
        cases = [  # (packer, the status with JOBFACT_EXIT_STATUS=1)
            (None, NOT_STARTED),
            ("", NOT_STARTED),  # there, but not a program that can start (no #! line, no x bit)
            ("exit 0", DONE),
            ("exit 1", PACKER_FAILED),  # its job file
            ("exit 3", PACKER_FAILED),  # the archive
            ("exit 10", PACKER_FAILED),  # a listed file unreadable
            ("kill -KILL $$", PACKER_FAILED),
            ("exit 6", NOT_DELIVERED),  # no connection
            ("exit 7", NOT_DELIVERED),  # time-out
            ("exit 9", NOT_DELIVERED),  # the transfer broke off
            ("exit 11", NOT_DELIVERED),  # TLS
            ("exit 13", PACKER_FAILED),  # a TLS setting refused
            ("exit 8", REFUSED),  # an answer other than 2xx, 5xx or 429
            ("exit 12", SERVER_FAILED),  # 5xx or 429 on every try
        ]
        for body, status in cases:
            with self.subTest(packer=body):
                (self.programs / "JOBTAR.EXE").unlink(missing_ok=True)
                if body == "":
                    (self.programs / "JOBTAR.EXE").write_text("nothing to run\n")
                elif body is not None:
                    self.packer(body)
                self.assertEqual(run_job(self.root, self.tmp, self.programs,
                                         JOBFACT_EXIT_STATUS=1).returncode, status)
                # The suite's own callers get 0 whatever happened, unless they ask with 1.
                for setting in ({}, {"JOBFACT_EXIT_STATUS": 0}, {"JOBFACT_EXIT_STATUS": "yes"}):
                    self.assertEqual(run_job(self.root, self.tmp, self.programs,
                                             **setting).returncode, 0, setting)


class Journal(StandIn):
    """The journal stream is standard error, named by JOURNAL_STREAM (device:inode)."""

    def run_with_stream(self, name_it=True, **env):
        here, there = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
        with here, there:
            st = os.fstat(there.fileno())
            stream = f"{st.st_dev}:{st.st_ino}" if name_it else f"{st.st_dev}:{st.st_ino + 1}"
            done = run_job(self.root, self.tmp, self.programs, stderr=there,
                           JOURNAL_STREAM=stream, **env)
            there.close()
            record = b""
            while chunk := here.recv(65536):
                record += chunk
        return done, record.decode()

    def test_a_first_run_names_what_is_missing_and_each_line_has_its_priority(self):
        self.packer('echo "No hi ha cap fitxer per enviar."; exit 6')
        root = str(self.root)
        # (what the data root holds, the lines that must be there, the status)
        cases = [
            ("nothing", [("4", f"no es troba: {root}/Nuro.ini"),
                         ("4", f"no es troba: {root}/DOCUMENT"),
                         ("6", "documents: 0 llistats, 0 seleccionats, 0 no llegits"),
                         ("3", "paquetador no iniciat: la configuració de la feina és incompleta"),
                         ("3", "resultat: 14 (la configuració de la feina és incompleta)")],
             INCOMPLETE),
            ("Nuro.ini and DOCUMENT",
             [("3", f"paquetador: {self.programs}/JOBTAR.EXE ha acabat amb el codi 6"),
              ("3", "resultat: 12 (la tramesa no ha arribat al servidor)")], NOT_DELIVERED),
        ]
        for holds, entries, status in cases:
            with self.subTest(holds):
                if holds != "nothing":
                    shutil.copy(SAMPLE / "Nuro.ini", self.root)
                    (self.root / "DOCUMENT").mkdir()
                done, record = self.run_with_stream(JOBFACT_EXIT_STATUS=1)
                lines = record.splitlines()
                self.assertTrue(all(re.match(r"<[346]>\[\d+-[0-9a-f]{16} \d{4}-\d\d-\d\d [\d:.]+\] ", l)
                                    for l in lines), record)
                self.assertEqual(len({l[3:].split("]")[0] for l in lines}), 1, "one run id")
                said = [(l[1], l.split("] ", 1)[1]) for l in lines]
                for entry in entries:
                    self.assertIn(entry, said, record)
                self.assertEqual(done.returncode, status)
                # The console is the same with the journal as without it.
                self.assertEqual(done.stdout, run_job(self.root, self.tmp, self.programs,
                                                      JOBFACT_EXIT_STATUS=1).stdout)

    def test_a_run_that_went_well_says_so_at_info(self):
        shutil.copy(SAMPLE / "Nuro.ini", self.root)
        make_invoices.write_invoices(self.root / "DOCUMENT", datetime.date.today())
        self.packer("exit 0")
        done, record = self.run_with_stream()
        self.assertEqual(done.returncode, 0)
        self.assertEqual([l for l in record.splitlines() if not l.startswith("<6>")], [], record)
        self.assertRegex(record, r"documents: \d+ llistats, [1-9]\d* seleccionats")
        self.assertIn("] resultat: 0 (fet)\n", record)

    def test_a_stream_named_for_another_file_gets_nothing(self):
        # A variable inherited from a service by a program whose standard error went elsewhere.
        self.packer("exit 6")
        done, record = self.run_with_stream(name_it=False)
        self.assertEqual(record, "")
        self.assertEqual(done.returncode, 0)


# --- Under systemd -------------------------------------------------------------------------------

CACHE = Path("/var/cache/jobfact-test")
# What the booted root needs besides the base system: the init, the package's dependencies, the
# receiver and logrotate. The cached root is keyed by this list.
ROOT_PACKAGES = ["systemd", "systemd-sysv", "dbus", "libarchive13", "libcurl4", "php-cli",
                 "logrotate"]
RECEIVER = "factsrv"
STORE = "/srv/rebut"  # where the receiver keeps what arrived


def debian_mirror():
    """The URI from which apt takes bookworm's main component."""
    sources = Path("/etc/apt/sources.list.d")
    for path in sorted(sources.glob("*.sources")):
        for stanza in path.read_text().split("\n\n"):
            fields = dict(re.findall(r"(?m)^(\w[\w-]*):\s*(.*)$", stanza))
            if ("bookworm" in fields.get("Suites", "").split()
                    and "main" in fields.get("Components", "").split()):
                return fields["URIs"].split()[0]
    for path in [Path("/etc/apt/sources.list"), *sorted(sources.glob("*.list"))]:
        if path.exists():
            for m in re.finditer(r"(?m)^deb\s+(?:\[[^]]*\]\s+)?(\S+)\s+bookworm\s+.*\bmain\b",
                                 path.read_text()):
                return m.group(1)
    raise RuntimeError("apt has no source for bookworm main")


def cached_root():
    """The Debian 12 root, made on the first call on this machine and kept; one maker at a time."""
    key = hashlib.sha256(" ".join(ROOT_PACKAGES).encode()).hexdigest()[:12]
    root = CACHE / f"bookworm-{key}"
    CACHE.mkdir(parents=True, exist_ok=True)
    with open(CACHE / "lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not root.exists():
            partial = CACHE / f"bookworm-{key}.partial"
            shutil.rmtree(partial, ignore_errors=True)
            made = subprocess.run(["debootstrap", "--variant=minbase",
                                   "--include=" + ",".join(ROOT_PACKAGES), "bookworm",
                                   str(partial), debian_mirror()],
                                  capture_output=True, text=True, timeout=1800)
            if made.returncode != 0:
                raise RuntimeError("debootstrap failed:\n" + made.stdout[-3000:] + made.stderr)
            partial.rename(root)
    return root


def descendants(pid):
    children = Path(f"/proc/{pid}/task/{pid}/children")
    try:
        found = [int(c) for c in children.read_text().split()]
    except OSError:
        return []
    return found + [d for c in found for d in descendants(c)]


class Machine:
    """A copy of the cached root booted with systemd-nspawn; commands run in its namespaces."""

    def __init__(self, scratch):
        self.dir = scratch / "root"
        subprocess.run(["cp", "-a", "--reflink=auto", str(cached_root()), str(self.dir)],
                       check=True, timeout=600)
        self.console = open(scratch / "console.log", "wb")
        self.nspawn = subprocess.Popen(
            ["systemd-nspawn", "--quiet", "--directory", str(self.dir), "--boot",
             "--register=no", "--keep-unit", "--private-network", "--console=passive",
             f"--machine=jobfact-test-{os.getpid()}"],  # names its own folders under /run
            stdin=subprocess.DEVNULL, stdout=self.console, stderr=subprocess.STDOUT)
        self.init = None
        deadline = time.monotonic() + 120
        while self.init is None and time.monotonic() < deadline:
            if self.nspawn.poll() is not None:
                raise RuntimeError(f"systemd-nspawn ended with {self.nspawn.returncode}: "
                                   + (scratch / "console.log").read_text(errors="replace"))
            self.init = next((p for p in descendants(self.nspawn.pid)
                              if Path(f"/proc/{p}/comm").read_text().strip() == "systemd"), None)
            time.sleep(0.2)
        if self.init is None:
            self.stop()
            raise RuntimeError("no systemd came up under systemd-nspawn")
        # systemd answers once it has made its socket, some moments after it started.
        state = ""
        while time.monotonic() < deadline:
            asked = self.run("systemctl is-system-running --wait", check=False)
            state = asked.stdout.strip()
            if state or "Failed to connect to bus" not in asked.stderr:
                break
            time.sleep(0.2)
        if state not in ("running", "degraded"):
            self.stop()
            raise RuntimeError(f"the machine did not boot: {state}")

    def run(self, command, check=True, timeout=120):
        """`command` (a shell line) as root inside the machine."""
        done = subprocess.run(
            ["nsenter", "--target", str(self.init), "--all", "--",
             "/usr/bin/env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8",
             "/bin/sh", "-c", command],
            capture_output=True, text=True, timeout=timeout, stdin=subprocess.DEVNULL)
        if check and done.returncode != 0:
            raise AssertionError(f"{command!r} ended with {done.returncode}:\n"
                                 f"{done.stdout}{done.stderr}")
        return done

    def path(self, inside):
        return self.dir / inside.lstrip("/")

    def stop(self):
        if self.init is not None:
            self.run("systemctl poweroff", check=False, timeout=30)
        try:
            self.nspawn.wait(60)
        except subprocess.TimeoutExpired:
            self.nspawn.terminate()
            try:
                self.nspawn.wait(30)
            except subprocess.TimeoutExpired:
                self.nspawn.kill()
                self.nspawn.wait()
        self.console.close()


def manual_commands(heading):
    """The commands of the manual page's block under `heading` (a bold paragraph lead), as a shell
    would get them from a reader who pastes them."""
    page = (SOURCE / "packaging" / "jobfact.1").read_text()
    after = page.split(".B " + heading, 1)[1]
    block = after.split(".nf\n.RS\n", 1)[1].split("\n.RE\n.fi", 1)[0]
    return [line.replace("\\-", "-").replace("\\e", "\\") for line in block.splitlines()]


class UnderSystemd(unittest.TestCase):
    """The tests run in the order of their names, each from where the one before left the machine."""

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("needs root, to boot a machine")
        cls.scratch = Path(tempfile.mkdtemp(prefix="systemd-test-", dir="/var/tmp"))
        try:
            cls.deb = PACKAGES / f"jobfact_{VERSION}_amd64.deb"
            cls.machine = Machine(cls.scratch)
        except BaseException:
            shutil.rmtree(cls.scratch, ignore_errors=True)
            raise
        try:
            m = cls.machine
            shutil.copy(cls.deb, m.path("/root/jobfact.deb"))
            shutil.copytree(SAMPLE / "server", m.path("/opt/receiver"))
            m.run("dpkg -i /root/jobfact.deb")
            m.run(f"systemd-run --unit={RECEIVER} -E FACTSRV_STORE={STORE} "
                  "php -S 127.0.0.1:80 -t /opt/receiver")
            m.run("for i in $(seq 100); do php -r 'exit(@fsockopen(\"127.0.0.1\", 80) ? 0 : 1);' "
                  "&& exit 0; sleep 0.1; done; exit 1")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.machine.stop()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def start_service(self):
        """Starts the service and waits for its end: its Result, its exit status, and the lines
        this run put in the journal."""
        m = self.machine
        cursor = m.run("journalctl -n0 --show-cursor -q | sed -n 's/^-- cursor: //p'").stdout.strip()
        m.run("systemctl start jobfact.service", check=False)
        shown = dict(line.split("=", 1) for line in m.run(
            "systemctl show -p Result -p ExecMainStatus jobfact.service").stdout.split())
        # The console and the record share one stream (standard error is standard output), read
        # by the journal in order: once the record's last line is in, every line before it is.
        deadline = time.monotonic() + 60
        while True:
            journal = m.run(f"journalctl -u jobfact.service --after-cursor='{cursor}' "
                            "-o json --output-fields=MESSAGE,PRIORITY").stdout
            lines = [(int(e["PRIORITY"]), e["MESSAGE"]) for e in map(json.loads, journal.splitlines())
                     if isinstance(e["MESSAGE"], str)]
            if any(re.search(r"\] durada: ", text) for _, text in lines):
                break
            if time.monotonic() > deadline:
                self.fail(f"the run's record did not reach the journal: {lines}")
            time.sleep(0.2)
        return shown["Result"], int(shown["ExecMainStatus"]), lines

    def received(self):
        """{member name: bytes} of the archives that reached the receiver since the last call."""
        store = self.machine.path(STORE)
        members = {}
        for archive in store.glob("*.TAR"):
            with tarfile.open(archive) as tar:
                for info in tar.getmembers():
                    members[info.name] = tar.extractfile(info).read()
        self.machine.run(f"rm -rf {STORE}")
        return members

    def write_invoices(self, root):
        """The sample invoices under the machine's `root`; the members a run must send."""
        document = self.machine.path(root) / "DOCUMENT"
        written = make_invoices.write_invoices(document, datetime.date.today())
        return {f"{root.strip('/')}/DOCUMENT/{r}": (document / r).read_bytes()
                for r, selected in written if selected}

    def test_1_default_layout(self):
        m = self.machine
        # The first run makes the service's folder, names what a data root needs, and fails the
        # unit: a run that could send nothing is no success.
        result, status, journal = self.start_service()
        self.assertEqual((result, status), ("exit-code", INCOMPLETE), journal)
        for missing in ("/var/lib/jobfact/Nuro.ini", "/var/lib/jobfact/DOCUMENT"):
            self.assertTrue(any(p == 4 and m_.endswith("] no es troba: " + missing)
                                for p, m_ in journal), journal)
        self.assertTrue(any(p == 3 and m_.endswith("] resultat: 14 (la configuració de la feina és "
                                                   "incompleta)") for p, m_ in journal), journal)
        # Only root and the service may write there.
        self.assertEqual(m.run("stat -c %a /var/lib/private/jobfact").stdout.strip(), "750")
        shutil.copy(SAMPLE / "Nuro.ini", m.path("/var/lib/private/jobfact"))
        expected = self.write_invoices("/var/lib/jobfact")
        self.assertTrue(expected)
        result, status, journal = self.start_service()
        self.assertEqual((result, status), ("success", 0), journal)
        self.assertEqual(self.received(), expected)
        self.assertTrue(any(p == 6 and "] resultat: 0 (fet)" in m_ for p, m_ in journal), journal)

    def test_2_data_root_shared_through_a_group(self):
        m = self.machine
        commands = manual_commands("A data root shared through a group.")
        self.assertIn("```sh\n" + "\n".join(commands) + "\n```",
                      (SOURCE / "docs" / "linux.md").read_text(), "the same on both pages")
        for command in commands:
            m.run(command)
        # A user of the suite drops the invoices and Nuro.ini there, readable by the group.
        m.run("useradd --groups gest anna")
        expected = self.write_invoices("/srv/gest")
        shutil.copy(SAMPLE / "Nuro.ini", m.path("/srv/gest"))
        m.run("chown -R anna:gest /srv/gest/Nuro.ini /srv/gest/DOCUMENT/* && "
              "find /srv/gest/Nuro.ini /srv/gest/DOCUMENT -mindepth 1 -type f -exec chmod 0640 {} + &&"
              " find /srv/gest/DOCUMENT -mindepth 1 -type d -exec chmod 2750 {} +")
        # One she keeps to herself is not read, and the journal says so.
        private = sorted(expected)[0]
        m.run(f"chmod 0600 '/{private}'")
        del expected[private]
        self.assertEqual(m.run("runuser -u anna -- sh -c 'umask 007; touch /srv/gest/DOCUMENT/x'"
                               " && stat -c %G /srv/gest/DOCUMENT/x && rm /srv/gest/DOCUMENT/x"
                               ).stdout.strip(), "gest")
        result, status, journal = self.start_service()
        self.assertEqual((result, status), ("success", 0), journal)
        self.assertEqual(self.received(), expected)
        self.assertTrue(any(p == 4 and m_.endswith(f"] no llegit: /{private}: 70 accés denegat "
                                                   "o fitxer bloquejat per un altre programa"
                                                   " (sistema: errno 13 EACCES)")
                            for p, m_ in journal), journal)
        # Nothing of the run was written into the shared folder.
        self.assertEqual(m.run("find /srv/gest -newer /etc/default/jobfact -not -type d "
                               "-not -path '*/DOCUMENT/*' -not -name Nuro.ini").stdout, "")

    def test_3_a_receiver_that_is_gone_fails_the_unit(self):
        m = self.machine
        m.run(f"systemctl stop {RECEIVER}")
        result, status, journal = self.start_service()
        self.assertEqual((result, status), ("exit-code", NOT_DELIVERED), journal)
        errors = [text for priority, text in journal if priority == 3]
        self.assertTrue(any(t.endswith("] resultat: 12 (la tramesa no ha arribat al servidor)")
                            for t in errors), journal)
        self.assertTrue(any("JOBTAR.EXE ha acabat amb el codi 6" in t for t in errors), journal)
        # The packer's reason is in what `journalctl -p warning` shows: each try tried again as a
        # warning, the last one as an error.
        reasons = [p for p, t in journal if "No s'ha pogut connectar amb localhost:80" in t]
        self.assertEqual(reasons[-1:], [3], journal)
        self.assertTrue(all(p == 4 for p in reasons[:-1]), journal)
        self.assertIn("jobfact.service", m.run("systemctl --failed --plain --no-legend").stdout)

    def test_4_autopkgtest_steps_pass(self):
        # debian/tests/control's test, run as autopkgtest would run it in a testbed of its own
        # (isolation-container): in the unpacked source, as root, with the package installed and
        # the test's dependencies there (php-cli, tar). The receiver of the earlier tests is gone.
        m = self.machine
        control = (SOURCE / "debian/tests/control").read_text()
        self.assertEqual(re.findall(r"(?m)^Tests: (.*)$", control), ["dispatch"])
        for folder in ("debian/tests", "sample"):
            shutil.copytree(SOURCE / folder, m.path("/root/source/" + folder))
        done = m.run("cd /root/source && AUTOPKGTEST_TMP=$(mktemp -d) debian/tests/dispatch",
                     check=False)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("dispatch: sent 1 invoice(s) and the NIF", done.stdout)

    def test_4_old_archives_age_out_of_the_temporary_folder(self):
        m = self.machine
        tmp = "/var/lib/jobfact/tmp"
        archives = sorted(m.run(f"cd {tmp} && ls *.TAR").stdout.split())
        self.assertGreaterEqual(len(archives), 2, "the earlier runs left their archives")
        old, kept = archives[0], archives[1:]
        # An administrator's file and the session file are as old as the old archive.
        m.run(f"cd {tmp} && touch Sessio.ini notes.txt && "
              f"touch -d '10 days ago' {old} Sessio.ini notes.txt JOBTAR.INI")
        m.run("systemd-tmpfiles --clean")
        left = set(m.run(f"cd {tmp} && ls").stdout.split())
        self.assertNotIn(old, left)
        self.assertLessEqual(set(kept) | {"Sessio.ini", "notes.txt", "JOBTAR.INI", "LIST.TMP"},
                             left)
        self.assertTrue(m.path("/var/lib/private/jobfact/Nuro.ini").exists())

    def test_4_the_run_log_is_rotated(self):
        m = self.machine
        m.run("sed -i 's|^#JOBFACT_LOG=|JOBFACT_LOG=|' /etc/default/jobfact")
        self.start_service()
        log = m.path("/var/lib/private/jobfact/jobfact.log")
        self.assertIn("resultat: 12", log.read_text())
        rotated = m.run("logrotate --force --verbose /etc/logrotate.d/jobfact", check=False)
        self.assertEqual(rotated.returncode, 0, rotated.stdout + rotated.stderr)
        self.assertIn("resultat: 12", log.with_name("jobfact.log.1").read_text())
        self.assertFalse(log.exists())
        self.start_service()  # the next run starts a new file of the service's own
        self.assertIn("resultat: 12", log.read_text())

    def timer(self):
        """The timer's state as systemctl shows it: ActiveState, UnitFileState, NextElapseUSecRealtime."""
        shown = self.machine.run("systemctl show -p ActiveState -p UnitFileState "
                                 "-p NextElapseUSecRealtime jobfact.timer").stdout
        return dict(line.split("=", 1) for line in shown.splitlines())

    def assert_timer_runs(self):
        state = self.timer()
        self.assertEqual((state["ActiveState"], state["UnitFileState"]), ("active", "enabled"), state)
        self.assertRegex(state["NextElapseUSecRealtime"], r"\d{4}-\d\d-\d\d", state)

    def newer_package(self, version, note):
        """The package again as `version`, its settings with one more comment line, `note`."""
        tree = self.scratch / f"tree-{version}"
        subprocess.run(["dpkg-deb", "-R", str(self.deb), str(tree)], check=True, timeout=120)
        control = tree / "DEBIAN/control"
        control.write_text(re.sub(r"(?m)^Version: .*$", f"Version: {version}", control.read_text()))
        settings = tree / "etc/default/jobfact"
        settings.write_text(settings.read_text() + f"# {note}\n")
        built = self.scratch / f"jobfact_{version}_amd64.deb"
        subprocess.run(["dpkg-deb", "--root-owner-group", "-b", str(tree), str(built)], check=True,
                       capture_output=True, timeout=120)
        shutil.copy(built, self.machine.path(f"/root/{built.name}"))
        return f"/root/{built.name}"

    def test_5_upgrades_keep_the_timer_and_ask_about_the_changed_settings(self):
        m = self.machine
        m.run("systemctl enable --now jobfact.timer")
        self.assert_timer_runs()
        # The administrator changed the settings (the run log, above); so did each new version.
        mine = m.path("/etc/default/jobfact").read_text()
        self.assertIn("\nJOBFACT_LOG=", mine)
        older = m.run(f"dpkg -i --force-confold {self.newer_package(VERSION + '.1', 'first')}")
        self.assertEqual(m.path("/etc/default/jobfact").read_text(), mine, older.stdout)
        self.assertTrue(m.path("/etc/default/jobfact.dpkg-dist").read_text().endswith("# first\n"))
        self.assert_timer_runs()
        m.run(f"dpkg -i --force-confnew {self.newer_package(VERSION + '.2', 'second')}")
        self.assertTrue(m.path("/etc/default/jobfact").read_text().endswith("# second\n"))
        self.assertEqual(m.path("/etc/default/jobfact.dpkg-old").read_text(), mine)
        self.assert_timer_runs()
        self.assertEqual(m.run("dpkg-query -W -f='${Version}' jobfact").stdout, VERSION + ".2")
        # The service still runs the job (no receiver now, so the unit fails as a run should).
        result, status, _ = self.start_service()
        self.assertEqual((result, status), ("exit-code", NOT_DELIVERED))

    def test_6_removed_and_reinstalled_the_timer_runs_again(self):
        m = self.machine
        m.run("dpkg -r jobfact")
        self.assertFalse(m.path("/usr/bin/jobfact").exists())
        self.assertTrue(m.path("/etc/default/jobfact").read_text().endswith("# second\n"))
        m.run(f"dpkg -i /root/jobfact_{VERSION}.2_amd64.deb")
        self.assert_timer_runs()

    def test_7_enabled_then_purged_leaves_nothing(self):
        m = self.machine
        m.run("systemctl enable --now jobfact.timer")
        self.assertIn("jobfact.timer", m.run("systemctl list-timers --plain --no-legend").stdout)
        # The drop-in and /srv/gest are the administrator's, made by hand: not the package's.
        m.run("rm -r /etc/systemd/system/jobfact.service.d && systemctl daemon-reload")
        purged = m.run("dpkg --purge jobfact", check=False)
        self.assertEqual(purged.returncode, 0, purged.stdout + purged.stderr)
        left = m.run("find /etc /usr /var/lib /run/systemd/system -name '*jobfact*'").stdout
        units = m.run("systemctl daemon-reload; systemctl list-units --all --plain --no-legend "
                      "'jobfact*'; systemctl list-timers --all --plain --no-legend").stdout
        # The administrator's own files in the default data root stay, in the folder that holds
        # them; the run's work files, archives and log, the timer's links and stamp go.
        self.assertEqual(sorted(left.split()), ["/var/lib/jobfact", "/var/lib/private/jobfact"])
        self.assertEqual(sorted(os.listdir(m.path("/var/lib/private/jobfact"))),
                         ["DOCUMENT", "Nuro.ini"])
        self.assertEqual(m.run("find /var/lib/systemd -name '*jobfact*'").stdout, "")
        self.assertNotIn("jobfact", units)

    def test_8_installed_after_a_purge_as_new(self):
        m = self.machine
        m.run("dpkg -i /root/jobfact.deb")
        state = self.timer()
        self.assertEqual((state["ActiveState"], state["UnitFileState"]), ("inactive", "disabled"))
        self.assertEqual(m.path("/etc/default/jobfact").read_bytes(),
                         self.packaged("etc/default/jobfact"))
        m.run("systemctl enable --now jobfact.timer")
        self.assert_timer_runs()
        # The data root that the administrator kept is the run's again.
        result, status, journal = self.start_service()
        self.assertEqual((result, status), ("exit-code", NOT_DELIVERED), journal)
        for kept in ("/var/lib/jobfact/Nuro.ini", "/var/lib/jobfact/DOCUMENT"):
            self.assertFalse(any(text.endswith("] no es troba: " + kept) for _, text in journal),
                             journal)

    def packaged(self, name):
        """A file of the package as it ships it."""
        tar = subprocess.run(["dpkg-deb", "--fsys-tarfile", str(self.deb)], check=True,
                             capture_output=True).stdout
        with tarfile.open(fileobj=io.BytesIO(tar)) as members:
            return members.extractfile("./" + name).read()


if __name__ == "__main__":
    unittest.main()
