#!/usr/bin/env python3
"""The Debian package end to end, as scripts/package-debian built it with dpkg-buildpackage: lintian
checks it and its source package, dpkg -x unpacks it into a scratch folder, systemd-analyze verifies
its units there, its maintainer scripts (debhelper's) are run with stand-ins for the systemd helpers
and it is installed into and purged from a scratch root, and the unpacked job, with JOBEXE pointing
at the unpacked packer, goes through the whole-job upload tests of tests/test_upload.py against
PHP's built-in server in a private network namespace.

Environment: JOBFACT_DEBIAN_PACKAGE (the folder scripts/package-debian built into).
"""
import gzip
import io
import os
import re
import shutil
import subprocess
import tarfile
import tempfile
import time
import unittest
from pathlib import Path

import test_upload

PACKAGES = Path(os.environ.get("JOBFACT_DEBIAN_PACKAGE", "build/debian-package")).resolve()
SOURCE = Path(__file__).resolve().parent.parent
VERSION = re.search(r"project\(jobfact VERSION ([0-9.]+)",
                    (SOURCE / "CMakeLists.txt").read_text()).group(1)
DEB = PACKAGES / f"jobfact_{VERSION}_amd64.deb"
DSC = PACKAGES / f"jobfact_{VERSION}.dsc"
SCRATCH = UNPACKED = None  # made by setUpModule


def setUpModule():
    global SCRATCH, UNPACKED
    SCRATCH = Path(tempfile.mkdtemp(prefix="package-test-"))
    UNPACKED = SCRATCH / "unpacked"
    UnpackedJob.job = str(UNPACKED / "usr/bin/jobfact")
    UnpackedJob.programs = str(UNPACKED / "usr/lib/jobfact") + "/"
    subprocess.run(["dpkg", "-x", str(DEB), str(UNPACKED)], check=True, timeout=60)


def tearDownModule():
    shutil.rmtree(SCRATCH, ignore_errors=True)


class PackageContents(unittest.TestCase):
    def field(self, name):
        return subprocess.run(["dpkg-deb", "-f", str(DEB), name], capture_output=True, check=True,
                              text=True).stdout.strip()

    def test_name_version_and_computed_dependencies(self):
        self.assertEqual(self.field("Package"), "jobfact")
        self.assertEqual(self.field("Version"), VERSION)
        depends = [d.split()[0] for d in self.field("Depends").split(", ")]
        for library in ("libc6", "libarchive13", "libcurl4"):
            self.assertIn(library, depends)

    def test_files_and_their_places(self):
        files = sorted(str(p.relative_to(UNPACKED)) for p in UNPACKED.rglob("*") if not p.is_dir())
        self.assertEqual(files, ["etc/default/jobfact", "etc/logrotate.d/jobfact",
                                 "lib/systemd/system/jobfact.service",
                                 "lib/systemd/system/jobfact.timer",
                                 "usr/bin/jobfact", "usr/lib/jobfact/JOBTAR.EXE",
                                 "usr/lib/tmpfiles.d/jobfact.conf",
                                 "usr/share/doc/jobfact/README", "usr/share/doc/jobfact/changelog.gz",
                                 "usr/share/doc/jobfact/copyright",
                                 "usr/share/lintian/overrides/jobfact",
                                 "usr/share/man/man1/jobfact.1.gz"])
        self.assertIn("JOBEXE=/usr/lib/jobfact/",
                      (UNPACKED / "usr/share/doc/jobfact/README").read_text())

    def test_lintian_finds_nothing(self):
        # Every tag, pedantic and experimental ones included, is a fault unless the package's
        # overrides justify it, over the source package and the binary package.
        done = subprocess.run(["lintian", "--pedantic", "--display-info", "--display-experimental",
                               str(DSC), str(DEB)], capture_output=True, text=True, timeout=600)
        notes = [line for line in done.stdout.splitlines() if re.match("[A-Z]: ", line)]
        self.assertEqual(notes, [], done.stdout)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_copyright_names_the_licence_in_the_machine_readable_format(self):
        copyright = (UNPACKED / "usr/share/doc/jobfact/copyright").read_text()
        paragraphs = copyright.split("\n\n")
        self.assertTrue(paragraphs[0].startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertIn("Files: *\nCopyright: 2026 the jobfact authors\nLicense: Expat", paragraphs[1])
        text = "\n".join("" if line == " ." else line[1:]
                         for line in paragraphs[2].splitlines()[1:])
        licence = (SOURCE / "LICENSE").read_text()
        self.assertTrue(licence.startswith("MIT License\n\nCopyright (c) 2026 the jobfact authors\n"))
        self.assertIn(text.strip(), licence)
        self.assertTrue(licence.rstrip().endswith(text.strip()))

    def test_changelog_and_manual_page(self):
        changelog = gzip.decompress((UNPACKED / "usr/share/doc/jobfact/changelog.gz").read_bytes())
        self.assertTrue(changelog.startswith(f"jobfact ({VERSION}) ".encode()), changelog)
        self.assertIn(("-- " + self.field("Maintainer") + "  ").encode(), changelog)
        page = subprocess.run(["man", "-l", str(UNPACKED / "usr/share/man/man1/jobfact.1.gz")],
                              capture_output=True, text=True, env={**os.environ, "MANWIDTH": "200"},
                              timeout=60)
        self.assertEqual(page.stderr, "")
        for heading in ("SYNOPSIS", "ENVIRONMENT", "FILES", "EXIT STATUS", "CONSOLE MESSAGES", "EXAMPLE"):
            self.assertRegex(page.stdout, "(?m)^" + heading + "$")
        for name in ("JOBROOT", "JOBTMP", "JOBEXE", "JOBFACT_LOG", "JOBTAR_CONNECT_TIMEOUT",
                     "JOBTAR_TIMEOUT", "JOBTAR_RETRIES", "JOBTAR_TLS", "JOBTAR_TLS_PORT",
                     "JOBTAR_CA_FILE", "Localitzant fitxers...", "Enviant fitxers...", f"jobfact {VERSION}"):
            self.assertIn(name, page.stdout)

    def test_the_scheduled_run_is_sound_and_left_disabled(self):
        # The units verified against the unpacked tree (their program included), beside a copy of
        # the system's own units that they refer to.
        root = SCRATCH / "root"
        shutil.copytree(UNPACKED, root)
        shutil.copytree("/usr/lib/systemd/system", root / "usr/lib/systemd/system", dirs_exist_ok=True,
                        symlinks=True, ignore=lambda folder, names: [n for n in names if "jobfact" in n])
        verified = subprocess.run(["systemd-analyze", "verify", "--man=no", f"--root={root}",
                                   "jobfact.service", "jobfact.timer"], capture_output=True,
                                  text=True, timeout=120)
        self.assertEqual((verified.returncode, verified.stdout + verified.stderr), (0, ""))
        # The settings are a conffile.
        conffiles = subprocess.run(["dpkg-deb", "-I", str(DEB), "conffiles"], capture_output=True,
                                   text=True, check=True).stdout
        self.assertEqual(conffiles.split(), ["/etc/default/jobfact", "/etc/logrotate.d/jobfact"])
        service = (UNPACKED / "lib/systemd/system/jobfact.service").read_text()
        for line in ("Type=oneshot", "EnvironmentFile=/etc/default/jobfact", "DynamicUser=yes",
                     "ExecStart=/usr/bin/jobfact"):
            self.assertIn(line + "\n", service)
        timer = (UNPACKED / "lib/systemd/system/jobfact.timer").read_text()
        for line in ("OnCalendar=daily", "Persistent=true", "WantedBy=timers.target"):
            self.assertIn(line + "\n", timer)
        # The settings in force point the job at the packaged packer, each folder ending in "/".
        settings = dict(line.split("=", 1) for line in
                        (UNPACKED / "etc/default/jobfact").read_text().splitlines()
                        if line and not line.startswith("#"))
        self.assertEqual(sorted(settings), ["JOBEXE", "JOBFACT_EXIT_STATUS", "JOBROOT", "JOBTMP"])
        self.assertEqual(settings["JOBFACT_EXIT_STATUS"], "1")
        self.assertTrue((UNPACKED / settings["JOBEXE"].lstrip("/") / "JOBTAR.EXE").is_file())
        self.assertTrue(all(settings[folder].endswith("/") for folder in ("JOBEXE", "JOBROOT", "JOBTMP")))

    def test_old_archives_and_packer_leftovers_age_out_of_the_temporary_folder_alone(self):
        # The packaged entry, run by systemd-tmpfiles over a scratch root laid out as the service
        # leaves it (its state folder a link into private/, as DynamicUser makes it).
        root = SCRATCH / "aged"
        (root / "var/lib/private/jobfact").mkdir(parents=True)
        (root / "var/lib/jobfact").symlink_to("private/jobfact")
        now = time.time()
        files = {
            # path below var/lib, age in days, whether it stays
            "jobfact/tmp/QX3ZK0P7.TAR": (8, False),
            "jobfact/tmp/I61ZGMM1.TAR": (6, True),
            "jobfact/tmp/Sessio.ini": (400, True),
            "jobfact/tmp/NuroTerm.ini": (400, True),
            "jobfact/tmp/LIST.TMP": (8, True),
            # the packer's work file left by a run that ended before its rename, and names that
            # only look like one
            "jobfact/tmp/QX3ZK0P7.TAR.4711.tmp": (8, False),
            "jobfact/tmp/I61ZGMM1.TAR.4711.tmp": (6, True),
            "jobfact/tmp/ARXIU.TAR.4711.tmp": (8, True),
            "jobfact/tmp/QX3ZK0P7.TAR.47a1.tmp": (8, True),
            "jobfact/tmp/QX3ZK0P7.TAR..tmp": (8, True),
            "jobfact/tmp/QX3ZK0P7.TAR.tmp": (8, True),
            "jobfact/tmp/QX3ZK0P7.TAR.4711.tmp.bak": (8, True),
            "jobfact/tmp/QX3ZK0P7.TAX.4711.tmp": (8, True),
            "jobfact/tmp/notes.tmp": (8, True),
            "jobfact/tmp/LIST.TAR.txt": (8, True),
            "jobfact/tmp/desat/VELL.TAR": (400, True),  # a folder of the administrator's
            "jobfact/Nuro.ini": (400, True),  # the data root
            "jobfact/ANTIC.TAR": (400, True),
            "jobfact/DOCUMENT/2025/F1.XML": (400, True),
            "ALTRE.TAR": (400, True),
        }
        for path, (days, _) in files.items():
            (root / "var/lib" / path).parent.mkdir(parents=True, exist_ok=True)
            (root / "var/lib" / path).write_bytes(b"x")
        for path, (days, _) in sorted(files.items(), key=lambda item: -len(item[0])):
            for place in (root / "var/lib" / path, (root / "var/lib" / path).parent):
                os.utime(place, (now - days * 86400, now - days * 86400))
        # An old link named as an archive goes as a link: what it names stays.
        link = root / "var/lib/jobfact/tmp/ENLLAC.TAR"
        link.symlink_to("../Nuro.ini")
        os.utime(link, (now - 400 * 86400,) * 2, follow_symlinks=False)
        done = subprocess.run(["systemd-tmpfiles", "--clean", f"--root={root}",
                               str(UNPACKED / "usr/lib/tmpfiles.d/jobfact.conf")],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        self.assertEqual({path for path in files if (root / "var/lib" / path).exists()},
                         {path for path, (_, stays) in files.items() if stays})
        self.assertFalse(os.path.lexists(link))
        self.assertTrue((root / "var/lib/jobfact/tmp").is_dir())

    def test_version_option_of_the_installed_job(self):
        done = subprocess.run([str(UNPACKED / "usr/bin/jobfact"), "--version"], capture_output=True,
                              timeout=60)
        self.assertEqual(done.stdout, f"jobfact {VERSION}\n".encode())


# Stands in for deb-systemd-helper, deb-systemd-invoke and systemctl: logs its call and answers
# with STAND_IN_ANSWER ("yes" for a unit that the helpers know and the administrator enabled).
STAND_IN = """#!/bin/sh
echo "${0##*/} $*" >>"$STAND_IN_LOG"
[ "$STAND_IN_ANSWER" = yes ]
"""
# Runs a command with systemd seen as running or not, whatever the machine: a private /run.
SYSTEMD_SEEN = ('mount -t tmpfs tmpfs /run && '
                'if [ "$SYSTEMD_RUNS" = 1 ]; then mkdir -p /run/systemd/system; fi && exec "$@"')

HELPER, INVOKE, RELOAD = "deb-systemd-helper", "deb-systemd-invoke", "systemctl --system daemon-reload"
UNITS = "jobfact.service jobfact.timer"


class MaintainerScripts(unittest.TestCase):
    """The package's maintainer scripts, debhelper's: nothing enabled on installation, the timer
    started and restarted where the administrator enabled it (after an upgrade and after a removal
    and reinstallation too), a run under way restarted after an upgrade, the tmpfiles entry
    applied; the package's own steps after removal and purge."""

    def calls(self, script, args, systemd_runs, answer="no", dpkg_root=""):
        with tempfile.TemporaryDirectory() as scratch:
            control, bin_ = Path(scratch, "control"), Path(scratch, "bin")
            subprocess.run(["dpkg-deb", "--control", str(DEB), str(control)], check=True)
            bin_.mkdir()
            for name in ("deb-systemd-helper", "deb-systemd-invoke", "systemctl",
                         "systemd-tmpfiles"):
                (bin_ / name).write_text(STAND_IN)
                (bin_ / name).chmod(0o755)
            log = Path(scratch, "log")
            log.touch()
            env = {"PATH": f"{bin_}:/usr/bin:/bin", "STAND_IN_LOG": str(log),
                   "STAND_IN_ANSWER": answer, "SYSTEMD_RUNS": "1" if systemd_runs else "0"}
            if dpkg_root:
                env["DPKG_ROOT"] = dpkg_root
            done = subprocess.run(["unshare", "-m", "sh", "-c", SYSTEMD_SEEN, "sh",
                                   str(control / script), *args], env=env, capture_output=True,
                                  text=True, timeout=60)
            self.assertEqual((done.returncode, done.stderr), (0, ""))
            return log.read_text().splitlines()

    def test_calls_of_each_step(self):
        tmpfiles = ["systemd-tmpfiles --create jobfact.conf"]
        helper = [f"{HELPER} debian-installed jobfact.timer", f"{HELPER} update-state jobfact.timer"]
        enabled = [f"{HELPER} debian-installed jobfact.timer", f"{HELPER} unmask jobfact.timer",
                   f"{HELPER} --quiet was-enabled jobfact.timer", f"{HELPER} enable jobfact.timer",
                   f"{HELPER} update-state jobfact.timer"]
        # deb-systemd-invoke starts the timer only where the administrator enabled it.
        first = [RELOAD, RELOAD, f"{INVOKE} start jobfact.timer"]
        again = [RELOAD, f"{INVOKE} try-restart jobfact.service", RELOAD,
                 f"{INVOKE} restart jobfact.timer"]
        forget_failed = f"systemctl --system reset-failed {UNITS}"
        cases = [
            # script, its arguments, systemd running, the helpers' answer, DPKG_ROOT; the calls
            ("postinst", ["configure", ""], False, "no", "", tmpfiles + helper),
            ("postinst", ["configure", ""], True, "no", "",
             tmpfiles + [RELOAD] + helper + [RELOAD, f"{INVOKE} start jobfact.timer"]),
            # An upgrade, or a reinstallation after a removal (dpkg names the version removed).
            ("postinst", ["configure", "0.9"], True, "no", "", tmpfiles + again[:2] + helper + again[2:]),
            ("postinst", ["configure", "0.9"], True, "yes", "",
             tmpfiles + again[:2] + enabled + again[2:]),
            ("postinst", ["abort-upgrade", "1.0"], False, "no", "", tmpfiles + helper),
            ("postinst", ["configure", ""], False, "no", "/srv/root",
             ["systemd-tmpfiles --root=/srv/root --create jobfact.conf"] + helper),
            ("prerm", ["remove"], True, "no", "", [f"{INVOKE} stop jobfact.timer"]),
            ("prerm", ["upgrade", "1.1"], True, "no", "", []),
            ("prerm", ["remove"], True, "no", "/srv/root", []),
            ("postrm", ["remove"], True, "no", "", [forget_failed, RELOAD, RELOAD]),
            ("postrm", ["remove"], False, "no", "", []),
            # In a root of its own, so that the purge never touches this machine's state.
            ("postrm", ["purge"], False, "no", "/nonexistent-root", [f"{HELPER} purge jobfact.timer"]),
            ("postrm", ["upgrade", "1.1"], True, "no", "", []),
        ]
        for script, args, systemd_runs, answer, dpkg_root, expected in cases:
            with self.subTest(script=script, args=args, systemd_runs=systemd_runs, answer=answer,
                              dpkg_root=dpkg_root):
                self.assertEqual(self.calls(script, args, systemd_runs, answer, dpkg_root), expected)

    def test_control_files_have_dpkg_modes(self):
        listing = subprocess.run(["dpkg-deb", "--ctrl-tarfile", str(DEB)], capture_output=True,
                                 check=True).stdout
        with tarfile.open(fileobj=io.BytesIO(listing)) as members:
            modes = {Path(m.name).name: m.mode for m in members if m.isfile()}
        # No preinst: nothing stops the timer before an upgrade.
        self.assertEqual(modes, {"control": 0o644, "md5sums": 0o644, "conffiles": 0o644,
                                 "postinst": 0o755, "prerm": 0o755, "postrm": 0o755})


class ScratchRoot(unittest.TestCase):
    """dpkg installs the package into a scratch root (its maintainer scripts run outside it, with
    DPKG_ROOT naming it, the real systemd helpers acting on it), the administrator enables the timer
    there with systemctl --root, and a purge leaves nothing of the package under etc/ or var/lib/."""

    def left(self, root):
        """Everything but folders under etc/ and var/lib/, dpkg's own files apart."""
        found = []
        for top in ("etc", "var/lib"):
            for folder, folders, files in os.walk(root / top):
                for name in files + [f for f in folders if os.path.islink(os.path.join(folder, f))]:
                    path = Path(folder, name).relative_to(root)
                    if path.parts[:3] != ("var", "lib", "dpkg") or "jobfact" in name:
                        found.append(str(path))
        return sorted(found)

    def test_install_enable_purge(self):
        link = "etc/systemd/system/timers.target.wants/jobfact.timer"
        for upgrade in (False, True):
            with self.subTest(upgrade=upgrade), tempfile.TemporaryDirectory() as scratch:
                root = Path(scratch)
                (root / "var/lib/dpkg/updates").mkdir(parents=True)
                (root / "var/lib/dpkg/info").mkdir()
                (root / "var/lib/dpkg/status").touch()
                dpkg = ["dpkg", f"--root={root}", "--force-script-chrootless", "--force-depends"]
                install = dpkg + ["--install", str(DEB)]
                self.run_step(install)
                self.assertFalse(os.path.lexists(root / link))  # the package enables nothing
                self.run_step(["systemctl", f"--root={root}", "enable", "jobfact.timer"])
                self.assertTrue((root / link).is_symlink())
                if upgrade:
                    self.run_step(install)
                    self.assertTrue((root / link).is_symlink())  # the administrator's choice stays
                self.run_step(dpkg + ["--purge", "jobfact"])
                self.assertEqual(self.left(root), [])
                status = (root / "var/lib/dpkg/status").read_text()
                self.assertNotIn("Package: jobfact\n", status)

    def run_step(self, command):
        done = subprocess.run(command, capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)


class UnpackedJob(test_upload.WholeJob):
    """The whole job's upload tests, run by the unpacked job with the unpacked packer (the paths are
    set by setUpModule)."""


if __name__ == "__main__":
    test_upload.enter_namespace(__file__, {"JOBFACT_DEBIAN_PACKAGE": DEB})
    unittest.main()
