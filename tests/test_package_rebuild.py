#!/usr/bin/env python3
"""scripts/package run twice on this checkout's last commit, as two people who rebuild a release
would: once in a tree that git archive made, unpacked under umask 002 (files of mode 0664), once in
a clone made under umask 022 on another file system (a tmpfs, as Debian 13's /tmp), in two other
folders, neither given SOURCE_DATE_EPOCH (each finds the commit's time on its own). Both builds pass scripts/package's lintian check (--pedantic -I -E, only
what the overrides justify) without a compiler warning, and give the same .deb, zip and SHA256SUMS,
byte for byte, with the commit's time and fixed modes and owners inside.
"""
import filecmp
import io
import os
import signal
import struct
import subprocess
import tarfile
import tempfile
import time
import unittest
import zipfile
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent


def ar_members(path):
    """The members of an ar archive (a .deb): name, header fields and content."""
    data = Path(path).read_bytes()
    assert data.startswith(b"!<arch>\n")
    offset, members = 8, []
    while offset < len(data):
        header = data[offset:offset + 60]
        size = int(header[48:58])
        members.append({"name": header[0:16].decode().strip(), "mtime": int(header[16:28]),
                        "owner": (int(header[28:34]), int(header[34:40])),
                        "mode": int(header[40:48], 8),
                        "content": data[offset + 60:offset + 60 + size]})
        offset += 60 + size + size % 2
    return members


class Rebuild(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        head = subprocess.run(["git", "-C", str(SOURCE), "rev-parse", "HEAD"], capture_output=True,
                              text=True)
        if head.returncode != 0:
            raise unittest.SkipTest("not a git checkout")
        cls.scratch = tempfile.TemporaryDirectory(prefix="package-rebuild-")
        cls.addClassCleanup(cls.scratch.cleanup)
        scratch = Path(cls.scratch.name)
        cls.epoch = int(subprocess.run(["git", "-C", str(SOURCE), "log", "-1", "--format=%ct"],
                                       capture_output=True, text=True, check=True).stdout)
        archived, elsewhere = scratch / "release" / "jobfact", scratch / "elsewhere"
        archived.mkdir(parents=True)
        elsewhere.mkdir()
        subprocess.run(["sh", "-c", 'umask 002 && git -C "$0" archive HEAD | tar -x -C "$1"',
                        str(SOURCE), str(archived)], check=True, timeout=300)
        # The clone is made and built on a tmpfs of a mount namespace of its own; what it built
        # (dist/ and the Debian build's log) is copied out to elsewhere/kept before it goes.
        on_tmpfs = r"""
            mount -t tmpfs -o size=6g tmpfs "$1" && cd "$1" &&
            git clone -q --no-checkout "$2" clone && git -C clone checkout -q "$3" && cd clone &&
            { scripts/package; code=$?; } &&
            mkdir -p ../kept && cp -a dist ../kept/ && cp build-package/build.log ../kept/ &&
            mkdir -p "$4" && cp -a ../kept/. "$4"/ && exit $code"""
        cls.trees = [archived, scratch / "kept"]
        # The two builds at once, each under its own umask.
        env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
        logs = [open(scratch / f"build-{i}.log", "w+") for i in range(2)]
        runs = [subprocess.Popen(["sh", "-c", "umask 002 && exec scripts/package"], cwd=archived,
                                 env=env, stdout=logs[0], stderr=subprocess.STDOUT,
                                 start_new_session=True),
                subprocess.Popen(["unshare", "-m", "sh", "-c", "umask 022 && " + on_tmpfs, "sh",
                                  str(elsewhere), str(SOURCE), head.stdout.strip(),
                                  str(scratch / "kept")],
                                 env=env, stdout=logs[1], stderr=subprocess.STDOUT,
                                 start_new_session=True)]
        cls.results = []
        try:
            for run, log in zip(runs, logs):
                code = run.wait(timeout=2400)
                log.seek(0)
                cls.results.append((code, log.read()))
                log.close()
        finally:
            for run in runs:  # a build cut short takes its compilers with it
                if run.poll() is None:
                    os.killpg(run.pid, signal.SIGKILL)
                    run.wait()

    def dist(self, tree):
        return {p.name: p for p in (tree / "dist").iterdir()}

    def test_both_builds_pass_without_warnings(self):
        for (code, log), tree in zip(self.results, self.trees):
            with self.subTest(tree=tree.name):
                self.assertEqual(code, 0, log)
                self.assertNotIn("warning:", log.lower())
                # The compiler's, in the Debian build's log ("CMake Warning:" is cmake's note on
                # debhelper's settings that this project has no use for).
                built = next(tree.glob("**/build.log")).read_text()
                self.assertNotIn("warning:", built)

    def test_the_same_bytes_from_both(self):
        first, second = (self.dist(tree) for tree in self.trees)
        self.assertEqual(sorted(first), sorted(second))
        self.assertEqual(len(first), 4, sorted(first))
        for name in first:
            with self.subTest(name=name):
                self.assertTrue(filecmp.cmp(first[name], second[name], shallow=False))

    def test_the_package_holds_the_commit_time_and_fixed_modes(self):
        deb = next(p for n, p in self.dist(self.trees[0]).items() if n.endswith(".deb"))
        members = ar_members(deb)
        self.assertEqual([m["name"] for m in members], ["debian-binary", "control.tar.xz",
                                                        "data.tar.xz"])
        for member in members:
            self.assertEqual((member["name"], member["mtime"], member["owner"], member["mode"]),
                             (member["name"], self.epoch, (0, 0), 0o100644))
            if ".tar" not in member["name"]:
                continue
            with tarfile.open(fileobj=io.BytesIO(member["content"])) as archive:
                for entry in archive:
                    executable = entry.isdir() or entry.name.startswith(
                        ("./usr/bin/", "./usr/lib/jobfact/", "./post", "./pre"))
                    self.assertEqual((entry.name, entry.mtime, entry.uname, entry.gname,
                                      entry.uid, entry.gid, entry.mode),
                                     (entry.name, self.epoch, "root", "root", 0, 0,
                                      0o755 if executable else 0o644))

    def test_the_zip_holds_the_commit_time_and_a_program_without_a_link_time(self):
        package = next(p for n, p in self.dist(self.trees[0]).items() if n.endswith(".zip"))
        stamp = list(time.gmtime(self.epoch)[:6])
        stamp[5] -= stamp[5] % 2  # a zip's times count in steps of 2 seconds
        with zipfile.ZipFile(package) as archive:
            for member in archive.infolist():
                self.assertEqual((member.filename, list(member.date_time), member.create_system),
                                 (member.filename, stamp, 0))
            program = archive.read("JOBFACT.EXE")
        # The PE header's TimeDateStamp: after the signature, the machine and the section count.
        header = struct.unpack_from("<I", program, 0x3C)[0]
        self.assertEqual(program[header:header + 4], b"PE\0\0")
        self.assertEqual(struct.unpack_from("<I", program, header + 8)[0], 0)
        # Stripped: no symbol table, and no section of the long names that only debugging
        # sections have ("/4" for .debug_info and the like).
        sections, symbols = struct.unpack_from("<H", program, header + 6)[0], \
            struct.unpack_from("<I", program, header + 16)[0]
        optional = struct.unpack_from("<H", program, header + 20)[0]
        names = [program[header + 24 + optional + 40 * i:][:8].rstrip(b"\0")
                 for i in range(sections)]
        self.assertEqual(symbols, 0)
        self.assertIn(b".text", names)
        self.assertFalse([n for n in names if n.startswith((b"/", b".debug"))], names)

    def test_the_zip_carries_its_guide_and_checks_its_own_contents(self):
        package = next(p for n, p in self.dist(self.trees[0]).items() if n.endswith(".zip"))
        with tempfile.TemporaryDirectory() as unpacked:
            with zipfile.ZipFile(package) as archive:
                names = archive.namelist()
                archive.extractall(unpacked)
            self.assertEqual(names, [
                "JOBFACT.EXE", "LICENSE.txt", "README.txt", "SHA256SUMS", "docs/settings.md",
                "docs/windows.md", "jobfact-neteja.cmd", "jobfact-task.xml", "jobfact.cmd"])
            # SHA256SUMS names every other member, and checks in the folder it was unpacked in.
            check = subprocess.run(["sha256sum", "-c", "--strict", "SHA256SUMS"], cwd=unpacked,
                                   capture_output=True, text=True)
            self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
            self.assertEqual(sorted(line.split(": ")[0] for line in check.stdout.splitlines()),
                             sorted(set(names) - {"SHA256SUMS"}))
            contents = {name: Path(unpacked, name).read_bytes() for name in names}
        # Text files with CR LF for Notepad and cmd, the task in UTF-16 as the system exports it.
        for name in names:
            if name in ("JOBFACT.EXE", "SHA256SUMS"):
                continue
            with self.subTest(name=name):
                text = contents[name]
                if name.endswith(".xml"):
                    self.assertTrue(text.startswith(b"\xff\xfe"))
                    text = text[2:].decode("utf-16-le").encode()
                self.assertEqual(text.count(b"\n"), text.count(b"\r\n"))
                self.assertNotIn(b"@VERSION@", text)
        guide = contents["README.txt"].decode()
        self.assertTrue(guide.startswith("jobfact " + self.version() + " for Windows"))

    def version(self):
        with open(SOURCE / "CMakeLists.txt") as f:
            return f.read().split("project(jobfact VERSION ")[1].split()[0]

if __name__ == "__main__":
    unittest.main()
