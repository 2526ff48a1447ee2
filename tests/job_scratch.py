"""What the end-to-end tests of the job share: a scratch installation (a data root, a temporary
folder and a programs folder), the invoices planted in it, the one day they all run on, and the end
of a helper process."""
import datetime
import hashlib
import os
import shutil
import subprocess
import tempfile
import unittest

from frozen_clock import frozen_at

HERE = os.path.dirname(os.path.abspath(__file__))

# Where the tests keep copies of the built programs that users other than root run.
REACHABLE = "/var/cache/jobfact-test/programs"


def reachable(path):
    """`path` when every user can reach and run it; otherwise, when root runs the tests, a copy of
    it in a folder that every user reaches (a checkout in /root, mode 0700, is not), one folder for
    each original folder, so that programs that live side by side stay so. Every folder on the way
    is root's and nobody else can write it, as the job asks of its programs folder; the copy is
    renewed on each call."""
    path = os.path.abspath(path)
    folder = os.path.dirname(path)
    if os.geteuid() != 0 or not os.path.isfile(path):
        return path
    open_to_all = all(os.stat(f).st_mode & 0o001 for f in ancestors(folder))
    if open_to_all and os.stat(path).st_mode & 0o005 == 0o005:
        return path
    copies = os.path.join(REACHABLE, hashlib.sha256(folder.encode()).hexdigest()[:16])
    os.makedirs(copies, mode=0o755, exist_ok=True)
    for made in ancestors(copies):
        if made.startswith("/var/cache/"):
            os.chmod(made, 0o755)
    copy = os.path.join(copies, os.path.basename(path))
    partial = tempfile.NamedTemporaryFile(dir=copies, delete=False)
    partial.close()
    shutil.copyfile(path, partial.name)
    os.chmod(partial.name, 0o755)
    os.replace(partial.name, copy)
    return copy


def ancestors(folder):
    """`folder` and every folder above it."""
    found = [folder]
    while folder != os.path.dirname(folder):
        folder = os.path.dirname(folder)
        found.append(folder)
    return found


JOBFACT = reachable(os.environ.get("JOBFACT", os.path.join(HERE, "..", "build", "jobfact")))

# The job's wall clock stands still at this moment in every run here, and the tests take their
# cut-off from the same day: a run that crosses midnight at a month's end cannot see another cut-off
# than the test that planted its documents. The last day of a month, six months after a shorter one.
NOW = datetime.datetime(2026, 8, 31, 23, 59, 59)
TODAY = NOW.date()

# Only shell builtins, so that the packer starts no program of its own.
QUIET_PACKER = b"#!/bin/sh\nprintf 'ran\\n' >> \"$PACKER_RECORD\"\n"

# Records that it ran, where and with which JOBTMP, sleeps, then marks its end.
RECORDING_PACKER = b"""#!/bin/sh
printf 'ran\\n' >> "$PACKER_RECORD"
printf 'cwd=%s\\n' "$(pwd)" >> "$PACKER_RECORD"
printf 'jobtmp=%s\\n' "$JOBTMP" >> "$PACKER_RECORD"
sleep 0.3
printf 'finished\\n' >> "$PACKER_RECORD"
"""


def cut_off(today=TODAY):
    """The first day of the month six months before `today`'s."""
    month, year = today.month - 6, today.year
    if month < 1:
        month, year = month + 12, year - 1
    return datetime.date(year, month, 1)


def invoice(issue_date, tag="IssueDate"):
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n<fe:Facturae xmlns:fe="x">\n'
        "<FileHeader><SchemaVersion>3.2.1</SchemaVersion></FileHeader>\n"
        "<Invoices><Invoice><InvoiceIssueData>"
        f"<{tag}>{issue_date}</{tag.split(' ')[0]}>"
        "</InvoiceIssueData></Invoice></Invoices>\n</fe:Facturae>\n"
    ).encode()


def kill(process):
    """Ends a helper process that a test started with pipes, and closes its pipes."""
    process.kill()
    process.wait()
    for stream in (process.stdin, process.stdout):
        if stream:
            stream.close()


def stopped_clock():
    """The variables that stop a program's wall clock at NOW."""
    return frozen_at(NOW)


class Job:
    """A data root, a temporary folder and a programs folder under `base`, each ending in "/", with
    the names given, and `packer` (a script, or None for none) as the programs folder's JOBTAR.EXE."""

    def __init__(self, base, root="root", tmp="tmp", exe="exe", packer=QUIET_PACKER):
        self.base = base
        self.root = os.path.join(base, root) + "/"
        self.tmp = os.path.join(base, tmp) + "/"
        self.exe = os.path.join(base, exe) + "/"
        self.record = os.path.join(base, "packer.log")
        for folder in (self.root, self.tmp, self.exe):
            os.makedirs(folder, exist_ok=True)
        if packer is not None:
            self.install_packer(packer)
        self.cut = cut_off()

    def install_packer(self, script=RECORDING_PACKER):
        os.chmod(self.put("JOBTAR.EXE", script, self.exe), 0o755)

    def day(self, delta):
        return (self.cut + datetime.timedelta(days=delta)).isoformat()

    def put(self, relative, data, folder=None):
        path = os.path.join(folder or self.root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def environment(self, **overrides):
        """The job's environment over this installation, its clock stopped at NOW; an override of
        None leaves a variable out."""
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "JOBROOT": self.root,
               "JOBEXE": self.exe, "JOBTMP": self.tmp, "PACKER_RECORD": self.record}
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        env.update(stopped_clock())
        # A library preloaded by the test comes after the clock's.
        preload = overrides.pop("LD_PRELOAD", None)
        if preload and preload not in env["LD_PRELOAD"].split():
            env["LD_PRELOAD"] += " " + preload
        env.update(overrides)
        return {k: v for k, v in env.items() if v is not None}

    def start(self, command=None, **popen):
        return subprocess.Popen(command or [JOBFACT, "ignored", "arguments"],
                                env=popen.pop("env", self.environment()), cwd=self.base,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, **popen)

    def run(self, **popen):
        """Runs the job; returns its exit code and its output."""
        child = self.start(**popen)
        out, _ = child.communicate(timeout=60)
        return child.returncode, out.decode("latin-1")

    def read(self, name):
        with open(self.tmp + name, "rb") as f:
            return f.read()

    def packer_log(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record) as f:
            return f.read().splitlines()

    def packer_ran(self):
        """Whether the quiet packer ran, once."""
        return self.packer_log() == ["ran"]


class Scratch(unittest.TestCase):
    """A test with a scratch folder of its own, `base`, removed after it."""

    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="jobfact-" + type(self).__name__ + "-")
        self.addCleanup(shutil.rmtree, self.base, True)
