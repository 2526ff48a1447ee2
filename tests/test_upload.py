#!/usr/bin/env python3
"""End-to-end tests of the packer JOBTAR.EXE and of the whole job's upload, against PHP's built-in
server on port 80. The script re-enters itself in a private network namespace (unshare -rn) with only
loopback up, so the machine's own network is neither touched nor needed.

Environment: JOBTAR_EXE (the packer), JOBFACT_EXE (the job). Arguments are unittest's (test names).
"""
import datetime
import http.client
import itertools
import json
import os
import re
import resource
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
SAMPLE = HERE.parent / "sample"
ROUTER = HERE / "server" / "busy_router.php"
sys.path.insert(0, str(SAMPLE))
import make_invoices  # noqa: E402
from frozen_clock import frozen_at  # noqa: E402

NAMESPACE_MARK = "UPLOAD_TEST_IN_NAMESPACE"
JOBTAR = os.path.abspath(os.environ.get("JOBTAR_EXE", "JOBTAR.EXE"))
JOBFACT = os.path.abspath(os.environ.get("JOBFACT_EXE", "jobfact"))
# Root without the capabilities that let it read any file: a mode-000 file stops it as it stops a user.
WITHOUT_CAPABILITIES = ["setpriv", "--inh-caps=-all", "--ambient-caps=-all", "--bounding-set=-all",
                        "--"]


def crlf(*lines):
    return b"".join((line if isinstance(line, bytes) else line.encode()) + b"\r\n" for line in lines)


def clean_environment(**extra):
    """Only what the programs need: no proxy settings, no session of the caller's."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8"}
    env.update({k: str(v) for k, v in extra.items()})
    return env


def selected_members(document, written):
    """The archive members a run must send for the invoices `written` under `document`: each
    selected one, named by its path without the leading slash, with its bytes."""
    prefix = str(document).lstrip("/")
    return {prefix + "/" + r: (document / r).read_bytes() for r, selected in written if selected}


# The key of an upload of QX3ZK0P7.TAR: its name and 128 random bits.
KEY_OF_QX3ZK0P7 = r"^QX3ZK0P7\.TAR-[0-9a-f]{32}$"


def post_form(key, data=b"dades"):
    """Posts a form with a NIF and one file straight to the page, with `key` as the raw
    Idempotency-Key header; returns the answer's status."""
    connection = http.client.HTTPConnection("127.0.0.1", 80, timeout=10)
    body = (b"--x\r\nContent-Disposition: form-data; name=\"NIF\"\r\n\r\nB1\r\n"
            b"--x\r\nContent-Disposition: form-data; name=\"1\"; filename=\"a.tar\"\r\n"
            b"Content-Type: application/octet-stream\r\n\r\n" + data + b"\r\n--x--\r\n")
    connection.request("POST", "/proves/factsrv.php", body, {
        "Content-Type": "multipart/form-data; boundary=x", "Idempotency-Key": key})
    answer = connection.getresponse()
    answer.read()
    connection.close()
    return answer.status


def members_of(archive):
    """{member name: (its header, its bytes)} of a tar archive."""
    with tarfile.open(archive) as tar:
        return {info.name: (info, tar.extractfile(info).read()) for info in tar.getmembers()}


def wait_for_port(port=80, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"the test server did not start listening on port {port}")


class PhpServer:
    """The receiving page /proves/factsrv.php under PHP's built-in server; `status` other than 200
    makes the page answer with it and keep nothing. `busy` lists the statuses that the first
    requests get before any reaches the page; requests() tells what each request got."""

    # PHP's limits on a request as scripts/demo starts the server.
    LIMITS = {"upload_max_filesize": "64M", "post_max_size": "64M"}

    def __init__(self, store, status=200, busy=(), after_kept="", limits=None, later=""):
        self.store = Path(store)
        self.later = later  # busy for a while, with Retry-After (FACTSRV_LATER of the router)
        self.limits = {**self.LIMITS, **(limits or {})}
        self.status = status
        self.busy = busy
        self.after_kept = after_kept  # how the page fails once it kept an upload (see the router)
        self.requests_log = self.store.parent / "requests.log"
        self.keys_log = self.store.parent / "keys.log"

    def __enter__(self):
        self.log = open(self.store.parent / "php.log", "ab")
        self.requests_log.unlink(missing_ok=True)
        Path(str(self.requests_log) + ".obert").unlink(missing_ok=True)
        self.keys_log.unlink(missing_ok=True)
        env = clean_environment(FACTSRV_STORE=self.store, FACTSRV_STATUS=self.status,
                                FACTSRV_BUSY=",".join(map(str, self.busy)),
                                FACTSRV_REQUESTS=self.requests_log, FACTSRV_KEYS=self.keys_log,
                                FACTSRV_AFTER_KEPT=self.after_kept, FACTSRV_LATER=self.later)
        if self.after_kept:
            # A try that comes while an earlier one hangs, or after one ended its process, needs
            # another process to take it.
            env["PHP_CLI_SERVER_WORKERS"] = "4"
        self.process = subprocess.Popen(
            ["php", *(f"-d{name}={value}" for name, value in self.limits.items()),
             "-d", "max_input_vars=100000",
             "-S", "127.0.0.1:80", "-t", str(SAMPLE / "server"), str(ROUTER)],
            env=env, stdout=self.log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
            start_new_session=True)
        try:
            wait_for_port()
        except BaseException:  # a server that never listened goes all the same
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        # The server's workers, if any, are in its process group and go with it.
        os.killpg(self.process.pid, signal.SIGTERM)
        self.process.wait(10)
        self.log.close()

    def requests(self):
        """What each request got, in order: a status, or "page"."""
        if not self.requests_log.exists():
            return []
        return self.requests_log.read_text().split()

    def keys(self):
        """The Idempotency-Key of each request, in order ("-" for none)."""
        return self.keys_log.read_text().split() if self.keys_log.exists() else []

    def kept(self):
        """One entry per upload the page kept: its key and the names it stored."""
        log = self.store / "rebuts.log"
        return [json.loads(line) for line in log.read_text().splitlines()] if log.exists() else []

    def stored(self):
        """The bytes of each file of the latest upload the page kept."""
        files = json.loads((self.store / "files.json").read_text())
        return [(self.store / f["stored"]).read_bytes() for f in files]

    def received(self):
        """(NIF field, {member name: bytes}) of what the page kept; None when nothing came."""
        if not (self.store / "files.json").exists():
            return None
        files = json.loads((self.store / "files.json").read_text())
        fields = json.loads((self.store / "fields.json").read_text())
        members = {}
        for f in files:
            members.update(members_of(self.store / f["stored"]))
        return fields, files, members


class SilentServer:
    """Accepts connections on port 80 and never answers."""

    port = 80

    def __enter__(self):
        self.socket = socket.socket()
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.socket.bind(("127.0.0.1", self.port))
        self.socket.listen(8)
        self.held = []
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()
        return self

    def _accept(self):
        try:
            while True:
                self.held.append(self.socket.accept()[0])
        except OSError:
            pass

    def __exit__(self, *exc):
        self.socket.shutdown(socket.SHUT_RDWR)
        self.socket.close()
        self.thread.join(5)
        for connection in self.held:
            connection.close()


class NoServer:
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        pass


class EarlyAnswerServer(SilentServer):
    """Reads the first 64 KB of each request, answers 200 and closes, the rest of the body unread."""

    def _accept(self):
        try:
            while True:
                connection = self.socket.accept()[0]
                self.held.append(connection)
                got = 0
                while got < 64 * 1024:
                    chunk = connection.recv(64 * 1024 - got)
                    if not chunk:
                        break
                    got += len(chunk)
                connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\n"
                                   b"Rebut\n")
                connection.shutdown(socket.SHUT_RDWR)
                connection.close()
        except OSError:
            pass


class Scratch(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="upload-test-"))
        self.tmp = self.dir / "tmp"
        self.store = self.dir / "rebut"
        self.tmp.mkdir()
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)


class Packer(Scratch):
    """JOBTAR.EXE alone, with job files written by hand as the job writes them: the temporary folder
    given without its separator, so that every path holds the "\\" the session adds."""

    def setUp(self):
        super().setUp()
        self.docs = self.dir / "dades" / "DOCUMENT"
        (self.docs / "2025").mkdir(parents=True)
        (self.docs / "Fa\u00e7anes").mkdir()
        self.files = {
            "2025/F1.XML": b"<IssueDate>2025-01-01</IssueDate>\r\n",
            "2025/BIN.XML": bytes(range(256)) * 300,  # binary, several blocks
            "Fa\u00e7anes/F2.XML": b"",  # empty
        }
        for relative, content in self.files.items():
            (self.docs / relative).write_bytes(content)
        os.utime(self.docs / "2025/F1.XML", (1_600_000_000, 1_600_000_000))
        self.archive_text = str(self.tmp) + "\\\\QX3ZK0P7.TAR"
        self.archive = self.tmp / "QX3ZK0P7.TAR"

    def listed(self, relative):
        """A list-file line for a document: code page 850, "\\" between the folders."""
        return (str(self.docs) + "\\" + relative.replace("/", "\\")).encode("cp850")

    def write_jobs(self, lines, site="127.0.0.1", port="80", page="/proves/factsrv.php",
                   method="POST", send="HTTP", list_file=None, nif="B12345678", var_name="NIF",
                   files_key="1", archive_text=None, extra_vars=b""):
        list_text = list_file or str(self.tmp) + "\\\\LIST.TMP"
        archive_text = archive_text or self.archive_text
        if list_file is None:
            (self.tmp / "LIST.TMP").write_bytes(crlf(*lines))
        (self.tmp / "JOBTAR.INI").write_bytes(crlf(
            "[Tar]", b"Archive=" + archive_text.encode(), b"FileList=" + list_text.encode(),
            "Send=" + send))
        (self.tmp / "JOBHTTP.INI").write_bytes(crlf(
            "[URL]", b"Site=" + site.encode("latin-1"), "Port=" + port, "Page=" + page,
            "Method=" + method, "Show=1", "[Vars]", "1=" + var_name + "=" + nif) + extra_vars + crlf(
            "[Files]", files_key.encode() + b"=" + archive_text.encode()))

    def run_packer(self, wrapper=(), memory_limit=None, **env):
        env.setdefault("JOBTAR_CONNECT_TIMEOUT", 5)
        env.setdefault("JOBTAR_TIMEOUT", 10)
        env.setdefault("JOBTAR_RETRIES", 0)

        def limit_memory():
            resource.setrlimit(resource.RLIMIT_AS, (memory_limit, memory_limit))

        # In the data root, as the job starts it.
        return subprocess.run([*wrapper, JOBTAR], env=clean_environment(JOBTMP=self.tmp, **env),
                              cwd=self.docs.parent, capture_output=True, timeout=60,
                              preexec_fn=limit_memory if memory_limit else None)

    def test_packs_and_sends_the_listed_files(self):
        lines = [self.listed(r) for r in self.files]
        lines.insert(1, self.listed("2025/f1.xml").lower())  # another case resolves as on Windows
        lines.insert(0, b"")  # an empty line names nothing
        self.write_jobs(lines)
        with PhpServer(self.store) as server:
            result = self.run_packer()
            got = server.received()
        self.assertEqual(result.returncode, 0, result.stdout.decode())
        fields, files, members = got
        self.assertEqual(fields, {"NIF": "B12345678"})
        self.assertEqual([(f["field"], f["name"]) for f in files], [("1", "QX3ZK0P7.TAR")])
        root = str(self.docs).lstrip("/")
        expected = {root + "/" + r: c for r, c in self.files.items()}
        expected[root + "/2025/F1.XML"] = self.files["2025/F1.XML"]  # packed twice, same name
        self.assertEqual({name: data for name, (info, data) in members.items()}, expected)
        self.assertEqual(members[root + "/2025/F1.XML"][0].mtime, 1_600_000_000)
        self.assertTrue(all(info.isfile() for info, _ in members.values()))
        # The archive stays where the job named it, as the copy that was sent.
        self.assertEqual(server.stored(), [self.archive.read_bytes()])
        out = result.stdout.decode()
        self.assertIn("Enviats", out)
        self.assertIn("(100%)", out)

    def test_a_file_that_has_gone_is_said_and_skipped(self):
        self.write_jobs([self.listed("2025/GONE.XML"), self.listed("2025/F1.XML")])
        with PhpServer(self.store) as server:
            result = self.run_packer()
            _, _, members = server.received()
        self.assertEqual(result.returncode, 0)
        self.assertIn("No es troba el fitxer " + str(self.docs) + "\\2025\\GONE.XML",
                      result.stdout.decode())
        self.assertEqual(list(members), [str(self.docs).lstrip("/") + "/2025/F1.XML"])

    def test_nothing_to_send(self):
        cases = {
            "empty list": [],
            "every listed file gone": [self.listed("2025/GONE.XML")],
        }
        for name, lines in cases.items():
            with self.subTest(name), PhpServer(self.store) as server:
                self.write_jobs(lines)
                result = self.run_packer()
                self.assertEqual(result.returncode, 0)
                self.assertIn("No hi ha cap fitxer per enviar.", result.stdout.decode())
                self.assertFalse(self.archive.exists())
                self.assertIsNone(server.received())

    def test_failures_have_their_own_exit_code(self):
        missing_list = str(self.tmp) + "\\\\NOLIST.TMP"
        cases = [
            # name, server, job arguments, packer environment, exit code, message
            ("missing list file", PhpServer, {"list_file": missing_list}, {}, 2,
             "No es pot llegir la llista de fitxers " + missing_list),
            ("server answers 500", lambda store: PhpServer(store, 500), {}, {}, 12,
             "El servidor ha respost 500"),
            # Were the redirect followed, the page it points to would take the upload.
            ("server redirects", lambda store: PhpServer(store, 307), {}, {}, 8,
             "El servidor ha respost 307"),
            ("no server", lambda store: NoServer(), {}, {}, 6,
             "No s'ha pogut connectar amb 127.0.0.1:80"),
            ("server never answers", lambda store: SilentServer(), {}, {"JOBTAR_TIMEOUT": 2}, 7,
             "El servidor no ha acabat de respondre en 2 segons"),
            ("unknown send", PhpServer, {"send": "FTP"}, {}, 1, "FTP"),
        ]
        for name, server_for, job, env, code, message in cases:
            with self.subTest(name):
                shutil.rmtree(self.store, ignore_errors=True)
                self.write_jobs([self.listed("2025/F1.XML")], **job)
                with server_for(self.store):
                    result = self.run_packer(**env)
                out = result.stdout.decode()
                self.assertEqual(result.returncode, code, out)
                self.assertIn(message, out)
                self.assertNotIn("Enviament acabat", out)
                self.assertFalse(self.store.exists() and any(self.store.glob("*")))

    def test_refused_upload_jobs_pack_and_send_nothing(self):
        cases = [
            ("site with a path", {"site": "evil.example/x"}),
            ("site with credentials", {"site": "user@127.0.0.1"}),
            ("site with a blank inside", {"site": "127.0.0 .1"}),
            ("site with a control character", {"site": "127.0.0.1\x0b"}),
            ("site with a port", {"site": "127.0.0.1:81"}),
            ("site with a query", {"site": "127.0.0.1?x"}),
            ("empty site", {"site": ""}),
            ("open IPv6 bracket", {"site": "[::1"}),
            ("IPv4 address in brackets", {"site": "[1.2.3.4]"}),
            ("a colon alone in brackets", {"site": "[:]"}),
            ("dots alone in brackets", {"site": "[...]"}),
            ("page without its slash", {"page": "proves/factsrv.php"}),
            ("page with a blank", {"page": "/proves/fact srv.php"}),
            ("page with a fragment", {"page": "/proves/factsrv.php#x"}),
            ("port zero", {"port": "0"}),
            ("port too large", {"port": "65536"}),
            ("port not a number", {"port": "8O"}),
            ("method other than POST", {"method": "GET"}),
            # A quote or a backslash would end or escape the quoted name in the part's header.
            ('variable name with a quote', {"var_name": 'NI"F'}),
            ("variable name ending in a backslash", {"var_name": "NIF\\"}),
            ("file key ending in a backslash", {"files_key": "fitxer\\"}),
        ]
        with PhpServer(self.store) as server:
            for name, job in cases:
                with self.subTest(name):
                    self.write_jobs([self.listed("2025/F1.XML")], **job)
                    result = self.run_packer()
                    self.assertEqual(result.returncode, 4, result.stdout.decode())
                    self.assertEqual(len(result.stdout.decode().strip().splitlines()), 1)
                    self.assertFalse(self.archive.exists())
                    self.assertIsNone(server.received())
            # The same job with a sound site goes through: the refusals above are the values'.
            self.write_jobs([self.listed("2025/F1.XML")], site="  localhost ")
            self.assertEqual(self.run_packer().returncode, 0)
            self.assertIsNotNone(server.received())

    def test_missing_job_file(self):
        result = self.run_packer()
        self.assertEqual(result.returncode, 1)
        self.assertIn("JOBTAR.INI", result.stdout.decode())

    def test_a_busy_server_gets_further_tries(self):
        cases = [
            # name, statuses before the page takes it, environment, exit code, requests, further tries
            ("503 twice, then taken", (503, 503), {}, 0, ["503", "503", "page"], 2),
            ("429 once, then taken", (429,), {}, 0, ["429", "page"], 1),
            ("400 is final", (400,), {}, 8, ["400"], 0),
            ("no tries left", (503, 503, 503), {"JOBTAR_RETRIES": 1}, 12, ["503", "503"], 1),
        ]
        for name, busy, env, code, requests, tries in cases:
            with self.subTest(name):
                shutil.rmtree(self.store, ignore_errors=True)
                self.archive.unlink(missing_ok=True)
                self.write_jobs([self.listed("2025/F1.XML")])
                with PhpServer(self.store, busy=busy) as server:
                    result = self.run_packer(**{"JOBTAR_RETRIES": 3, **env})
                    got = server.received()
                    self.assertEqual(server.requests(), requests)
                out = result.stdout.decode()
                self.assertEqual(result.returncode, code, out)
                self.assertEqual(out.count("Es torna a provar d'aqu\u00ed a "), tries, out)
                if code == 0:
                    self.assertEqual(server.stored(), [self.archive.read_bytes()])
                else:
                    self.assertIsNone(got)

    def test_a_server_that_asks_for_a_pause_gets_it(self):
        # The server takes uploads 5 s after the first request: the packer's own pause (1 s) would
        # come too early, and a pause longer than it waits ends the run at once, saying when.
        said_when = r"El servidor demana que es torni a provar a partir de (\S+ \S+) " \
                    r"\(Retry-After, d'aqu\u00ed a (\d+) s\)"
        cases = [
            # name, FACTSRV_LATER, exit code, requests, message
            ("429, Retry-After in seconds", "429 seconds 5", 0, ["429", "page"],
             r"Es torna a provar d'aqu\u00ed a \d+ s, com demana el servidor \(intent 2 de 2\)\."),
            ("503, Retry-After as an HTTP date", "503 date 5", 0, ["503", "page"],
             r"Es torna a provar d'aqu\u00ed a \d+ s, com demana el servidor \(intent 2 de 2\)\."),
            ("a pause longer than the packer waits", "503 seconds 3600", 12, ["503"],
             said_when + r"; el paquetador espera com a m\u00e0xim 300 s i no hi torna\."),
        ]
        for name, later, code, requests, message in cases:
            with self.subTest(name):
                shutil.rmtree(self.store, ignore_errors=True)
                self.write_jobs([self.listed("2025/F1.XML")])
                with PhpServer(self.store, later=later) as server:
                    result = self.run_packer(JOBTAR_RETRIES=1)
                    self.assertEqual(server.requests(), requests)
                    kept = server.kept()
                out = result.stdout.decode()
                self.assertEqual(result.returncode, code, out)
                self.assertRegex(out, message)
                self.assertEqual(len(kept), 1 if code == 0 else 0)
                if code != 0:
                    when, seconds = re.search(said_when, out).groups()
                    self.assertTrue(3500 < int(seconds) <= 3601, seconds)
                    asked = datetime.datetime.strptime(when, "%Y-%m-%d %H:%M:%S")
                    self.assertLess(abs((asked - datetime.datetime.now()).total_seconds() - 3600),
                                    60)
                    self.assertNotIn("Es torna a provar", out)

    def test_a_refused_connection_gets_further_tries(self):
        self.write_jobs([self.listed("2025/F1.XML")])
        result = self.run_packer(JOBTAR_RETRIES=2)
        out = result.stdout.decode()
        self.assertEqual(result.returncode, 6, out)
        self.assertEqual(out.count("No s'ha pogut connectar amb 127.0.0.1:80"), 3, out)
        self.assertIn("Es torna a provar d'aqu\u00ed a 1 s (intent 2 de 3).", out)
        self.assertIn("Es torna a provar d'aqu\u00ed a 2 s (intent 3 de 3).", out)

    def test_jobtar_retries_that_is_not_a_whole_number_takes_the_default(self):
        self.write_jobs([self.listed("2025/F1.XML")])
        cases = [
            # JOBTAR_RETRIES, tries in all (3 further ones by default)
            ("abc", 4),
            ("nan", 4),
            ("11", 4),  # past the largest number of tries
            (" 1 ", 2),  # blanks around a number are no part of it
        ]
        for retries, tries in cases:
            with self.subTest(retries=retries):
                result = self.run_packer(JOBTAR_RETRIES=retries)  # no server: each try refused
                out = result.stdout.decode()
                self.assertEqual(result.returncode, 6, out)
                self.assertEqual(out.count("No s'ha pogut connectar amb 127.0.0.1:80"), tries, out)

    def test_an_upload_kept_before_its_answer_failed_is_kept_once(self):
        # The page keeps the upload and then fails to tell: the packer tries again with the same
        # key, and the page answers the known key with success without keeping it again.
        cases = [
            # how the page fails after keeping, packer environment
            ("answers 500", "500", {}),
            ("answers after the time-out", "tard:20", {"JOBTAR_TIMEOUT": 5}),
            ("closes without answering", "tanca", {}),
        ]
        for name, after_kept, env in cases:
            with self.subTest(name):
                shutil.rmtree(self.store, ignore_errors=True)
                self.write_jobs([self.listed("2025/F1.XML")])
                with PhpServer(self.store, after_kept=after_kept) as server:
                    result = self.run_packer(**{"JOBTAR_RETRIES": 3, **env})
                    kept, keys = server.kept(), server.keys()
                out = result.stdout.decode()
                self.assertEqual(result.returncode, 0, out)
                self.assertIn("Es torna a provar", out)
                self.assertEqual(len(kept), 1, kept)
                self.assertRegex(kept[0]["key"], KEY_OF_QX3ZK0P7)
                self.assertRegex(kept[0]["files"][0], r"-QX3ZK0P7\.TAR$")
                self.assertGreaterEqual(len(keys), 2)
                self.assertEqual(set(keys), {'"' + kept[0]["key"] + '"'})

    def test_the_key_is_the_archive_name_made_safe(self):
        self.archive_text = str(self.tmp) + "\\A B%\u00e7.TAR"
        self.write_jobs([self.listed("2025/F1.XML")])
        with PhpServer(self.store) as server:
            result = self.run_packer()
            kept = server.kept()
        self.assertEqual(result.returncode, 0, result.stdout.decode())
        self.assertEqual(len(kept), 1)
        self.assertRegex(kept[0]["key"], r"^A%20B%25%C3%A7\.TAR-[0-9a-f]{32}$")

    def test_the_receiver_takes_a_key_only_as_a_plain_name(self):
        # Keys a hostile sender could use to reach files outside the page's folders.
        victim = self.dir / "victim"
        victim.write_bytes(b"victima")
        hostile = ["../victim", "../../" + str(victim), ".amagat", "a/b", "a\\b", "", "k" * 129,
                   "..", "%2e%2e/victim"]
        # Each quoted, as the header is defined, and bare; and a sound key without its quotes.
        cases = [f'"{key}"' for key in hostile] + hostile + ["QX3ZK0P7.TAR-0a", '"QX3ZK0P7.TAR"x']
        with PhpServer(self.store) as server:
            for key in cases:
                with self.subTest(key=key):
                    self.assertEqual(post_form(key), 400)
            self.assertEqual(server.kept(), [])
        self.assertEqual(victim.read_bytes(), b"victima")
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()),
                         ["dades", "keys.log", "php.log", "rebut", "requests.log", "tmp", "victim"])
        self.assertEqual(sorted(p.name for p in self.store.iterdir()), ["claus", "torns"] if
                         (self.store / "claus").exists() else [])

    def test_the_receiver_forgets_a_key_a_day_after_its_upload(self):
        # Within the day a key that comes again is a try of the upload kept; after it, a new upload,
        # stored beside the first.
        cases = [("within the day", 86400 - 600, [b"primer"]),
                 ("after a day", 86400 + 600, [b"primer", b"segon"])]
        for name, age, kept in cases:
            with self.subTest(name):
                shutil.rmtree(self.store, ignore_errors=True)
                with PhpServer(self.store) as server:
                    self.assertEqual(post_form('"k-1"', b"primer"), 200)
                    then = time.time() - age
                    os.utime(self.store / "claus" / "k-1", (then, then))
                    self.assertEqual(post_form('"k-1"', b"segon"), 200)
                    stored = [(self.store / name).read_bytes()
                              for upload in server.kept() for name in upload["files"]]
                self.assertEqual(stored, kept)

    def stored_copies(self):
        """The names of the archive copies in the receiver's store, wherever they are."""
        return sorted(p.name for p in self.store.rglob("*QX3ZK0P7.TAR*")) + sorted(
            p.name for p in self.store.glob("entrant/*"))

    def test_an_upload_over_the_receivers_limits_is_refused_with_413(self):
        # Over post_max_size PHP hands the page an empty form; over upload_max_filesize, a file
        # with an error. Either is a body too large, never an upload of nothing that was "received".
        cases = [
            # name, the server's limits, the document's size
            ("body over post_max_size, as the demo starts it", {}, 65 << 20),
            ("file over upload_max_filesize", {"upload_max_filesize": "1M"}, 2 << 20),
        ]
        for name, limits, size in cases:
            with self.subTest(name):
                shutil.rmtree(self.store, ignore_errors=True)
                self.archive.unlink(missing_ok=True)
                with open(self.docs / "2025/GRAN.XML", "wb") as f:
                    f.truncate(size)
                self.write_jobs([self.listed("2025/GRAN.XML")])
                with PhpServer(self.store, limits=limits) as server:
                    result = self.run_packer(JOBTAR_RETRIES=2)
                    kept = server.kept()
                out = result.stdout.decode()
                self.assertEqual(result.returncode, 8, out)
                self.assertIn("El servidor ha respost 413", out)
                self.assertNotIn("Es torna a provar", out)
                self.assertEqual(kept, [])
                self.assertEqual(self.stored_copies(), [])
                self.assertEqual(list((self.store / "claus").iterdir()), [])

    def test_a_receiver_that_fails_after_storing_keeps_no_copy(self):
        # The page cannot add its line to rebuts.log: each try is answered 500 and leaves nothing
        # stored, so that a later try of the key (here, once the log is mended) is kept once.
        self.write_jobs([self.listed("2025/F1.XML")])
        (self.store / "rebuts.log").mkdir(parents=True)
        with PhpServer(self.store) as server:
            result = self.run_packer(JOBTAR_RETRIES=2)
            requests, copies = server.requests(), self.stored_copies()
            marked = list((self.store / "claus").iterdir())
            (self.store / "rebuts.log").rmdir()
            keys = server.keys()
            self.assertEqual(post_form(keys[0]), 200)
            kept = server.kept()
        out = result.stdout.decode()
        self.assertNotEqual(result.returncode, 0, out)
        self.assertIn("El servidor ha respost 500", out)
        self.assertEqual(requests, ["page"] * 3)
        self.assertEqual(copies, [])
        self.assertEqual(marked, [])
        self.assertEqual(len(kept), 1)
        self.assertEqual('"' + kept[0]["key"] + '"', keys[0])
        self.assertEqual(len(kept[0]["files"]), 1)
        self.assertEqual(len(list(self.store.glob("*-a.tar"))), 1)

    def test_an_answer_before_the_whole_upload_is_not_success(self):
        # Far more than the socket buffers hold, so that most of it is still unsent at the answer.
        (self.docs / "2025/GRAN.XML").write_bytes(os.urandom(1 << 20) * 32)
        self.write_jobs([self.listed("2025/GRAN.XML")])
        with EarlyAnswerServer():
            result = self.run_packer()
        out = result.stdout.decode()
        self.assertEqual(result.returncode, 9, out)
        self.assertNotIn("Enviament acabat", out)

    def test_special_files_are_never_waited_on(self):
        os.mkfifo(self.tmp / "FIFO")
        os.mkfifo(self.docs / "2025/FIFO.XML")
        fifo = str(self.tmp) + "\\\\FIFO"
        f1 = self.listed("2025/F1.XML")
        cases = [
            # name, job arguments, list lines, exit code, message, members of the archive
            ("a FIFO in the list", {}, [self.listed("2025/FIFO.XML"), f1], 14,
             "no \u00e9s un fitxer normal", ["2025/F1.XML"]),
            ("a device in the list", {}, [b"/dev/zero", f1], 14,
             "no \u00e9s a la carpeta DOCUMENT", ["2025/F1.XML"]),
            ("list file a FIFO", {"list_file": fifo}, None, 2, "No es pot llegir la llista", None),
            ("list file a device", {"list_file": "/dev/zero"}, None, 2, "No es pot llegir la llista",
             None),
        ]
        for name, job, lines, code, message, members in cases:
            with self.subTest(name):
                self.archive.unlink(missing_ok=True)
                self.write_jobs(lines or [], send="", **job)
                result = self.run_packer()
                out = result.stdout.decode()
                self.assertEqual(result.returncode, code, out)
                self.assertIn(message, out)
                if members is None:
                    self.assertFalse(self.archive.exists())
                else:
                    with tarfile.open(self.archive) as tar:
                        root = str(self.docs).lstrip("/") + "/"
                        self.assertEqual(tar.getnames(), [root + m for m in members])

    def test_only_regular_files_beneath_the_documents_folder_are_packed(self):
        # Whatever a list names outside the data root's DOCUMENT folder, or through a link, is left
        # out and said, and the exit code tells that something was: the rest is still sent.
        private = self.dir / "privat.xml"
        private.write_bytes(b"private")
        (self.docs / "2025/LINK.XML").symlink_to(private)
        (self.dir / "privat").mkdir()
        (self.dir / "privat/P.XML").write_bytes(b"private")
        (self.docs / "CAMI").symlink_to(self.dir / "privat")
        cases = [
            ("a link to a file", self.listed("2025/LINK.XML"), "enlla"),
            ("a link on the way", self.listed("CAMI/P.XML"), "enlla"),
            ("a way out of the folder", self.listed("2025\\..\\..\\..\\privat.xml"),
             "no \u00e9s a la carpeta DOCUMENT"),
            ("a file outside it", str(private).encode(), "no \u00e9s a la carpeta DOCUMENT"),
        ]
        # The same where the kernel has no openat2 (before Linux 5.6): one open per name.
        without_openat2 = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=openat2",
                           "-e", "inject=openat2:error=ENOSYS", "--"]
        for (name, line, message), wrapper in itertools.product(cases, ((), without_openat2)):
            with self.subTest(name, openat2=not wrapper):
                self.archive.unlink(missing_ok=True)
                self.write_jobs([line, self.listed("2025/F1.XML")])
                # LeakSanitizer cannot work under ptrace: a sanitized packer would end with 1.
                quiet = {"ASAN_OPTIONS": "detect_leaks=0"} if wrapper else {}
                with PhpServer(self.store) as server:
                    result = self.run_packer(wrapper=wrapper, **quiet)
                    _, _, members = server.received()
                out = result.stdout.decode()
                self.assertEqual(result.returncode, 14, out)
                self.assertIn(message, out)
                self.assertIn("no s'empaqueta", out)
                self.assertEqual(list(members), [str(self.docs).lstrip("/") + "/2025/F1.XML"])

    def test_a_listed_file_that_cannot_be_read_stops_the_upload(self):
        (self.docs / "2025/F1.XML").chmod(0)
        self.write_jobs([self.listed("2025/BIN.XML"), self.listed("2025/F1.XML")])
        with PhpServer(self.store) as server:
            result = self.run_packer(wrapper=WITHOUT_CAPABILITIES)
            self.assertIsNone(server.received())
        out = result.stdout.decode()
        self.assertEqual(result.returncode, 10, out)
        self.assertIn("No es pot llegir el fitxer " + str(self.docs) + "\\2025\\F1.XML", out)
        self.assertFalse(self.archive.exists())

    def test_only_the_archive_this_run_made_is_ever_removed(self):
        victim, new = self.dir / "victim", self.dir / "nou"
        plants = {
            "an earlier file": lambda: self.archive.write_bytes(b"anterior"),
            "a link to a file elsewhere": lambda: self.archive.symlink_to(victim),
            "a link to a missing file": lambda: self.archive.symlink_to(new),
            "a FIFO": lambda: os.mkfifo(self.archive),
        }
        for name, plant in plants.items():
            for packed in (False, True):
                with self.subTest(name, packed=packed):
                    self.archive.unlink(missing_ok=True)
                    victim.write_bytes(b"victima")
                    plant()
                    before = os.lstat(self.archive)
                    self.write_jobs([self.listed("2025/F1.XML" if packed else "2025/GONE.XML")],
                                    send="")
                    result = self.run_packer()
                    out = result.stdout.decode()
                    after = os.lstat(self.archive)
                    if packed and name != "a FIFO":
                        # The name now holds the archive itself, in place of what was there.
                        self.assertEqual(result.returncode, 0, out)
                        self.assertTrue(stat.S_ISREG(after.st_mode))
                        with tarfile.open(self.archive) as tar:
                            self.assertEqual(len(tar.getnames()), 1)
                    else:
                        self.assertEqual(result.returncode, 3 if packed else 0, out)
                        self.assertEqual((after.st_ino, after.st_mode, after.st_size),
                                         (before.st_ino, before.st_mode, before.st_size))
                    self.assertEqual(victim.read_bytes(), b"victima")
                    self.assertFalse(new.exists())
                    self.assertEqual(sorted(p.name for p in self.tmp.iterdir()),
                                     ["JOBHTTP.INI", "JOBTAR.INI", "LIST.TMP", "QX3ZK0P7.TAR"])

    def test_the_list_is_read_as_it_is_packed(self):
        with open(self.tmp / "ZEROS.TMP", "wb") as f:
            f.truncate(1 << 30)  # a gigabyte with no line end in it, holding no disk space
        (self.tmp / "LLARG.TMP").write_bytes(crlf(self.listed("2025/F1.XML"), b"/" + b"a" * 5000))
        cases = [
            ("a device", "/dev/zero", "."),
            ("a gigabyte without a line end", str(self.tmp) + "\\\\ZEROS.TMP",
             " (una l\u00ednia massa llarga)."),
            ("a line longer than any path", str(self.tmp) + "\\\\LLARG.TMP",
             " (una l\u00ednia massa llarga)."),
        ]
        # The sanitizers' shadow memory does not fit in any small address space.
        limit = None if "ASAN_OPTIONS" in os.environ else 256 << 20
        for name, list_file, message in cases:
            with self.subTest(name):
                self.write_jobs([], send="", list_file=list_file)
                result = self.run_packer(memory_limit=limit)
                out = result.stdout.decode()
                self.assertEqual(result.returncode, 2, out)
                self.assertIn("No es pot llegir la llista de fitxers " + list_file + message, out)
                self.assertFalse(self.archive.exists())

    def test_every_variable_of_a_long_upload_job_is_sent(self):
        count = 32000
        extra = crlf(*[f"v{i}=camp{i}=valor{i}" for i in range(count)],
                     "V5=camp5=repetit",  # the same key again, in other case: the first one counts
                     'q="citat=entre cometes"')
        self.write_jobs([self.listed("2025/F1.XML")], extra_vars=extra)
        with PhpServer(self.store) as server:
            result = self.run_packer()
            fields, _, _ = server.received()
        self.assertEqual(result.returncode, 0, result.stdout.decode())
        expected = {"NIF": "B12345678", "citat": "entre cometes"}
        expected.update({f"camp{i}": f"valor{i}" for i in range(count)})
        self.assertEqual(fields, expected)


class WholeJobBase(Scratch):
    """jobfact from start to end over a scratch installation; the tests come in subclasses."""

    job = JOBFACT  # the job, and the programs folder that holds its packer
    programs = str(Path(JOBTAR).parent) + "/"

    def setUp(self):
        super().setUp()
        if not os.path.exists(self.job):
            self.skipTest("JOBFACT_EXE not given")
        self.root = self.dir / "dades"
        self.root.mkdir()
        shutil.copy(SAMPLE / "Sessio.ini", self.tmp)
        shutil.copy(SAMPLE / "NuroTerm.ini", self.tmp)
        shutil.copy(SAMPLE / "Nuro.ini", self.root)

    def run_job(self, **env):
        env.setdefault("JOBTAR_CONNECT_TIMEOUT", 5)
        env.setdefault("JOBTAR_TIMEOUT", 10)
        env.setdefault("JOBTAR_RETRIES", 0)
        environment = clean_environment(JOBROOT=str(self.root) + "/",
                                        JOBEXE=self.programs, JOBTMP=str(self.tmp) + "/", **env)
        return subprocess.run([self.job], env=environment, cwd=self.dir, capture_output=True,
                              timeout=120)


class WholeJob(WholeJobBase):
    """jobfact from start to end: selection, job files, packer, server."""

    def test_the_selected_invoices_reach_the_server(self):
        written = make_invoices.write_invoices(self.root / "DOCUMENT", datetime.date.today())
        with PhpServer(self.store) as server:
            result = self.run_job()
            got = server.received()
        out = result.stdout.decode()
        self.assertEqual(result.returncode, 0, out)
        self.assertIsNotNone(got, out)
        fields, files, members = got
        # The owner's tax identifier without the blanks that Nuro.ini leaves after it.
        self.assertEqual(fields, {"NIF": "B12345678"})
        self.assertEqual((self.store / "NIF").read_bytes(), b"B12345678")
        self.assertEqual(len(files), 1)
        self.assertRegex(files[0]["name"], r"^[0-9A-VXYZ]{8}\.TAR$")
        self.assertEqual({name: data for name, (_, data) in members.items()},
                         selected_members(self.root / "DOCUMENT", written))
        self.assertIn("Enviament acabat: el servidor ha respost 200.", out)

    def test_two_days_at_one_time_of_day_keep_both_days_uploads(self):
        # The archive's name comes from the time of day alone: runs at 10:00:00.000 on two dates
        # name their archives alike, and the second day's upload must be kept all the same.
        day1 = datetime.datetime(2026, 3, 10, 10, 0, 0)
        day2 = day1 + datetime.timedelta(days=1)
        documents = self.root / "DOCUMENT"
        expected = selected_members(documents, make_invoices.write_invoices(documents, day1.date()))
        sent = []
        # The server is busy for the first day's first try: its second try carries the same key.
        with PhpServer(self.store, busy=(503,)) as server:
            for day, retries in ((day1, 1), (day2, 0)):
                if day == day2:  # new invoices on the second day
                    new = documents / "dia2"
                    expected.update(selected_members(new, make_invoices.write_invoices(new, day2.date())))
                result = self.run_job(JOBTAR_RETRIES=retries, **frozen_at(day))
                out = result.stdout.decode()
                self.assertIn("Enviament acabat: el servidor ha respost 200.", out)
                sent.append(dict(expected))
            kept, keys = server.kept(), server.keys()
        self.assertEqual(len(kept), 2, kept)
        names = [re.match(r"^([0-9A-VXYZ]{8}\.TAR)-[0-9a-f]{32}$", k["key"]).group(1) for k in kept]
        self.assertEqual(names[0], names[1])  # the same archive name on both days
        self.assertNotEqual(kept[0]["key"], kept[1]["key"])
        self.assertEqual(keys, ['"' + kept[0]["key"] + '"'] * 2 + ['"' + kept[1]["key"] + '"'])
        for upload, members in zip(kept, sent):
            (stored,) = upload["files"]
            self.assertEqual({name: data for name, (_, data) in
                              members_of(self.store / stored).items()}, members)

    def test_an_empty_selection_sends_nothing(self):
        make_invoices.write_invoices(self.root / "DOCUMENT", datetime.date.today() - datetime.timedelta(days=400))
        with PhpServer(self.store) as server:
            result = self.run_job()
            self.assertIsNone(server.received())
        self.assertEqual(result.returncode, 0)
        self.assertIn("No hi ha cap fitxer per enviar.", result.stdout.decode())
        self.assertEqual((self.tmp / "LIST.TMP").read_bytes(), b"")

    def test_the_exit_status_names_the_side_at_fault(self):
        # With JOBFACT_EXIT_STATUS=1: a setting the packer refuses before packing is the packer's
        # (11), a server that answers 5xx on every try has failed (15), a 4xx is a refusal (13).
        make_invoices.write_invoices(self.root / "DOCUMENT", datetime.date.today())
        nuro = (SAMPLE / "Nuro.ini").read_bytes()
        cases = [
            # name, Servidor, server's status, environment, exit status, its words
            ("Servidor an IPv4 address in brackets", b"[1.2.3.4]", 200, {}, 11,
             "el paquetador ha fallat"),
            ("JOBTAR_TLS neither 0 nor 1", b"localhost", 200, {"JOBTAR_TLS": 2}, 11,
             "el paquetador ha fallat"),
            ("a CA file that is not there", b"localhost", 200,
             {"JOBTAR_TLS": 1, "JOBTAR_CA_FILE": self.dir / "cap.pem"}, 11,
             "el paquetador ha fallat"),
            ("503 on every try", b"localhost", 503, {"JOBTAR_RETRIES": 1}, 15,
             "el servidor ha fallat"),
            ("400", b"localhost", 400, {}, 13, "el servidor ha refusat la tramesa"),
        ]
        for name, site, status, env, code, words in cases:
            with self.subTest(name):
                (self.root / "Nuro.ini").write_bytes(nuro.replace(b"Servidor=localhost",
                                                                  b"Servidor=" + site))
                log = self.dir / f"run-{code}.log"
                with PhpServer(self.store, status) as server:
                    result = self.run_job(JOBFACT_EXIT_STATUS=1, JOBFACT_LOG=log, **env)
                    self.assertEqual(server.kept(), [])
                self.assertEqual(result.returncode, code, result.stdout.decode())
                self.assertIn(f"resultat: {code} ({words})", log.read_text())

    def test_a_failing_upload_still_ends_the_job_with_0(self):
        cases = [
            ("server answers 500", lambda: PhpServer(self.store, 500), "El servidor ha respost 500"),
            ("server never answers", SilentServer, "no ha acabat de respondre en 2 segons"),
            ("no server", NoServer, "No s'ha pogut connectar amb localhost:80"),
        ]
        make_invoices.write_invoices(self.root / "DOCUMENT", datetime.date.today())
        for name, server_for, message in cases:
            with self.subTest(name):
                with server_for():
                    result = self.run_job(JOBTAR_TIMEOUT=2)
                out = result.stdout.decode()
                self.assertEqual(result.returncode, 0, out)
                self.assertIn("Enviant fitxers...", out)
                self.assertIn(message, out)
                self.assertFalse(self.store.exists() and any(self.store.glob("*")))

    def test_the_journal_shows_why_at_the_failure_s_priority(self):
        # As the service runs it: standard output and standard error one journal stream, which
        # takes a "<N>" at a line's start as the line's priority.
        make_invoices.write_invoices(self.root / "DOCUMENT", datetime.date.today())
        here, there = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
        with here, there:
            st = os.fstat(there.fileno())
            environment = clean_environment(
                JOBROOT=str(self.root) + "/", JOBEXE=self.programs, JOBTMP=str(self.tmp) + "/",
                JOBTAR_CONNECT_TIMEOUT=5, JOBTAR_RETRIES=1, JOBFACT_EXIT_STATUS=1,
                JOURNAL_STREAM=f"{st.st_dev}:{st.st_ino}")
            done = subprocess.run([self.job], env=environment, cwd=self.dir, stdout=there,
                                  stderr=there, timeout=120)
            there.close()
            record = b""
            while chunk := here.recv(65536):
                record += chunk
        lines = record.decode("latin-1").splitlines()
        self.assertEqual(done.returncode, 12, record)
        reason = [line for line in lines if "No s'ha pogut connectar amb localhost:80" in line]
        # The try that is tried again is a warning; the last one, the packer's failure, an error:
        # both show under `journalctl -p warning`.
        self.assertEqual([line[:3] for line in reason], ["<4>", "<3>"], record)
        # The console's own lines keep the journal's default priority.
        self.assertIn("Enviant fitxers...", lines)


def enter_namespace(script, programs):
    """Runs `script` again inside a private user and network namespace with loopback up. `programs`
    maps the variables that must name built programs to their paths."""
    if os.environ.get(NAMESPACE_MARK) == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return
    for name, path in programs.items():
        if not os.path.exists(path):
            sys.exit(f"{name} must name the built program (got {path!r})")
    os.environ[NAMESPACE_MARK] = "1"
    os.execvp("unshare", ["unshare", "-rn", sys.executable, str(Path(script).resolve()), *sys.argv[1:]])


if __name__ == "__main__":
    enter_namespace(__file__, {"JOBTAR_EXE": JOBTAR})
    unittest.main()
