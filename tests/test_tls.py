#!/usr/bin/env python3
"""The packer's encrypted upload end to end: PHP's built-in server with the receiving page, on a port
of its own, behind stunnel, which speaks TLS on ports 443 and 8443 with a certificate for
"localhost" issued by a CA made at test time with openssl. A second CA, made the same way, is the
wrong one. Plain HTTP on port 80 is watched by another PHP server, so a fall-back would show. A
forwarding proxy on port 3128 (CONNECT tunnels and plain requests) stands between the packer and
the servers where a test names it. Runs in a private network namespace (unshare -rn) like
tests/test_upload.py.

Environment: JOBTAR_EXE (the packer), JOBFACT_EXE (the job).
"""
import datetime
import os
import re
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import unittest
from pathlib import Path

import test_upload
from test_upload import (JOBFACT, JOBTAR, ROUTER, SAMPLE, clean_environment, make_invoices,
                         selected_members, wait_for_port)

PAGE_PORT = 8080  # the receiving page, reached only through the TLS terminator
TLS_PORTS = (443, 8443)
KEYS = None  # the folder of the CAs and the server's certificate, made by setUpModule


def openssl(*args):
    subprocess.run(["openssl", *args], cwd=KEYS, check=True, capture_output=True, timeout=60)


def make_ca(name):
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
            f"/CN=jobfact test {name}", "-keyout", f"{name}.key", "-out", f"{name}.pem")


def setUpModule():
    global KEYS
    KEYS = Path(tempfile.mkdtemp(prefix="tls-keys-"))
    make_ca("ca")
    make_ca("wrong-ca")
    (KEYS / "server.ext").write_text("subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout",
            "server.key", "-out", "server.csr")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", "server.ext", "-out", "server.pem")


def tearDownModule():
    shutil.rmtree(KEYS, ignore_errors=True)


class TlsServer(test_upload.PhpServer):
    """The receiving page on PAGE_PORT, and stunnel on TLS_PORTS in front of it."""

    def __enter__(self):
        self.log = open(self.store.parent / "php-tls.log", "ab")
        env = clean_environment(FACTSRV_STORE=self.store, FACTSRV_STATUS=self.status,
                                FACTSRV_BUSY="", FACTSRV_REQUESTS=self.requests_log)
        self.process = subprocess.Popen(
            ["php", "-S", f"127.0.0.1:{PAGE_PORT}", "-t", str(SAMPLE / "server"), str(ROUTER)],
            env=env, stdout=self.log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
            start_new_session=True)
        config = self.store.parent / "stunnel.conf"
        config.write_text("foreground = yes\npid =\n" + "".join(
            f"[https{port}]\naccept = 127.0.0.1:{port}\nconnect = 127.0.0.1:{PAGE_PORT}\n"
            f"cert = {KEYS / 'server.pem'}\nkey = {KEYS / 'server.key'}\n" for port in TLS_PORTS))
        self.stunnel = subprocess.Popen(["stunnel4", str(config)], stdout=self.log,
                                        stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        try:
            for port in (PAGE_PORT, *TLS_PORTS):
                wait_for_port(port)
        except BaseException:  # servers that never listened go all the same
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        self.stunnel.terminate()
        self.stunnel.wait(10)
        super().__exit__(*exc)


class HandshakeBreaker(test_upload.SilentServer):
    """Takes connections on port 443: "stalls" says nothing, "cuts" closes once the client's first
    bytes came, "secures" completes the handshake as "localhost" and then answers nothing, "busy
    once" does so too but answers the first request with 503, keeping its connection open.
    received() gives the bytes of each connection (for "secures", as decrypted)."""

    port = 443

    def __init__(self, mode, connect_seconds=2):
        self.mode = mode
        self.got = []
        self.connect_seconds = connect_seconds  # the packer's JOBTAR_CONNECT_TIMEOUT against it

    def _accept(self):
        try:
            while True:
                connection = self.socket.accept()[0]
                self.got.append(bytearray())
                threading.Thread(target=self._serve, args=(connection, self.got[-1]),
                                 daemon=True).start()
        except OSError:
            pass

    def _serve(self, connection, got):
        try:
            if self.mode in ("secures", "busy once"):
                context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
                context.load_cert_chain(KEYS / "server.pem", KEYS / "server.key")
                connection = context.wrap_socket(connection, server_side=True)
            self.held.append(connection)
            chunk = connection.recv(65536)
            got += chunk
            if self.mode == "cuts":
                connection.close()
                return
            if self.mode == "busy once" and got is self.got[0]:
                # The first request whole, then 503 on a connection kept open.
                while not self._request_whole(got):
                    chunk = connection.recv(65536)
                    if not chunk:
                        return
                    got += chunk
                connection.sendall(b"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n")
            while chunk:  # read on, answer nothing
                chunk = connection.recv(65536)
                got += chunk
        except OSError:
            pass

    @staticmethod
    def _request_whole(got):
        end = got.find(b"\r\n\r\n")
        length = re.search(rb"(?i)\r\ncontent-length: *(\d+)", got[:end]) if end >= 0 else None
        return length is not None and len(got) >= end + 4 + int(length.group(1))

    def received(self):
        return [bytes(got) for got in self.got]


class ForwardingProxy(test_upload.SilentServer):
    """A forwarding proxy on PROXY_PORT: a CONNECT gets a tunnel to the host and port it names, a
    plain request (its URL whole) is sent on to its server. The first requests get the statuses
    of `answers` instead, from the proxy itself ("silent": no answer at all); requests() tells
    what each request was and got."""

    port = PROXY_PORT = 3128

    def __init__(self, answers=()):
        self.answers = list(answers)
        self.seen = []

    def _accept(self):
        try:
            while True:
                connection = self.socket.accept()[0]
                self.held.append(connection)
                threading.Thread(target=self._serve, args=(connection,), daemon=True).start()
        except OSError:
            pass

    def requests(self):
        return list(self.seen)

    def _serve(self, client):
        try:
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = client.recv(65536)
                if not chunk:
                    return
                head += chunk
            method, target, version = head.split(b"\r\n", 1)[0].decode().split(" ")
            answer = self.answers.pop(0) if self.answers else None
            self.seen.append(f"{method} {answer or ('tunnel' if method == 'CONNECT' else 'forwarded')}")
            if answer == "silent":
                return  # the connection stays open, held until the proxy stops
            if answer:
                client.sendall(f"HTTP/1.1 {answer} Del proxy\r\nContent-Length: 0\r\n"
                               "Connection: close\r\n\r\n".encode())
                return
            if method == "CONNECT":
                host, port = target.rsplit(":", 1)
                server = socket.create_connection((host, int(port)), timeout=10)
                client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                rest = head[head.index(b"\r\n\r\n") + 4:]
            else:  # http://host:port/page: the request goes on with its page alone
                where = re.match(r"http://([^/:]+):?(\d*)(/.*)", target)
                server = socket.create_connection((where[1], int(where[2] or 80)), timeout=10)
                rest = f"{method} {where[3]} {version}".encode() + head[head.index(b"\r\n"):]
            server.settimeout(None)
            self.held.append(server)
            server.sendall(rest)
            threading.Thread(target=self._relay, args=(server, client), daemon=True).start()
            self._relay(client, server)
        except OSError:
            pass

    @staticmethod
    def _relay(source, sink):
        try:
            while chunk := source.recv(65536):
                sink.sendall(chunk)
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass


class TlsPacker(test_upload.Scratch):
    """JOBTAR.EXE alone with JOBTAR_TLS=1, its job files written by hand as in test_upload.Packer."""

    listed = test_upload.Packer.listed
    write_jobs = test_upload.Packer.write_jobs
    run_packer = test_upload.Packer.run_packer

    def setUp(self):
        super().setUp()
        self.docs = self.dir / "dades" / "DOCUMENT"
        self.docs.mkdir(parents=True)
        (self.docs / "F1.XML").write_bytes(b"<IssueDate>2025-01-01</IssueDate>\r\n")
        self.archive_text = str(self.tmp) + "\\\\QX3ZK0P7.TAR"
        self.archive = self.tmp / "QX3ZK0P7.TAR"
        self.plain_store = self.dir / "http" / "rebut"
        self.plain_store.parent.mkdir()

    def send(self, site="localhost", **env):
        """Packs F1.XML and sends it with TLS on, a plain HTTP server listening on port 80; returns
        the packer's result, what the TLS server received and what the plain one received."""
        self.write_jobs([self.listed("F1.XML")], site=site)
        with TlsServer(self.store) as server, test_upload.PhpServer(self.plain_store) as plain:
            result = self.run_packer(**{"JOBTAR_TLS": 1, "JOBTAR_RETRIES": 3, **env})
            return result, server.received(), plain.received()

    def test_the_form_goes_to_a_verified_server_over_https(self):
        cases = [
            ("the default port", {}, "https://localhost:443/proves/factsrv.php"),
            ("a port of its own", {"JOBTAR_TLS_PORT": 8443}, "https://localhost:8443/proves/"),
        ]
        for name, env, url in cases:
            with self.subTest(name):
                shutil.rmtree(self.store, ignore_errors=True)
                result, got, plain = self.send(JOBTAR_CA_FILE=KEYS / "ca.pem", **env)
                out = result.stdout.decode()
                self.assertEqual(result.returncode, 0, out)
                self.assertIn(url, out)
                fields, files, members = got
                self.assertEqual(fields, {"NIF": "B12345678"})
                self.assertEqual([f["name"] for f in files], ["QX3ZK0P7.TAR"])
                self.assertEqual((self.store / files[0]["stored"]).read_bytes(),
                                 self.archive.read_bytes())
                self.assertEqual(list(members.values())[0][1], (self.docs / "F1.XML").read_bytes())
                self.assertIsNone(plain)

    def test_a_server_that_does_not_verify_gets_nothing(self):
        verify = "No s'ha pogut verificar el certificat del servidor "
        cases = [
            # name, site, environment, message
            ("a CA that did not issue the certificate", "localhost",
             {"JOBTAR_CA_FILE": KEYS / "wrong-ca.pem"}, verify + "localhost:443 ("),
            ("the system's store, which lacks the test CA", "localhost", {},
             verify + "localhost:443 ("),
            ("a host name the certificate does not name", "127.0.0.1",
             {"JOBTAR_CA_FILE": KEYS / "ca.pem"}, verify + "127.0.0.1:443 ("),
            ("plain HTTP at the TLS port", "localhost",
             {"JOBTAR_CA_FILE": KEYS / "ca.pem", "JOBTAR_TLS_PORT": PAGE_PORT},
             "No s'ha pogut establir la connexi\u00f3 xifrada amb localhost:8080 ("),
        ]
        for name, site, env, message in cases:
            with self.subTest(name):
                result, got, plain = self.send(site=site, **env)
                out = result.stdout.decode()
                self.assertEqual(result.returncode, 11, out)
                self.assertIn(message, out)
                self.assertIn("no s'ha enviat res.", out)
                self.assertNotIn("Es torna a provar", out)  # said once, not tried again
                self.assertIsNone(got)
                self.assertIsNone(plain)

    def test_refused_tls_settings_pack_and_send_nothing(self):
        (self.dir / "buit.pem").write_bytes(b"")
        with open(self.dir / "gran.pem", "wb") as f:
            f.truncate((16 << 20) + 1)
        os.mkfifo(self.dir / "fifo.pem")
        (self.dir / "brossa.pem").write_bytes(bytes(range(256)) * 8)
        (self.dir / "malmes.pem").write_bytes(
            (KEYS / "ca.pem").read_bytes().replace(b"-----\nMII", b"-----\nMIX", 1))
        no_certificate = " (JOBTAR_CA_FILE) no t\u00e9 cap certificat; no s'ha enviat res."
        cases = [
            # name, environment, message
            ("JOBTAR_TLS neither 0 nor 1", {"JOBTAR_TLS": "yes"}, 'JOBTAR_TLS no v\u00e0lid: "yes"'),
            ("port zero", {"JOBTAR_TLS_PORT": "0"}, 'JOBTAR_TLS_PORT no v\u00e0lid: "0"'),
            ("port too large", {"JOBTAR_TLS_PORT": "65536"}, 'JOBTAR_TLS_PORT no v\u00e0lid'),
            ("port not a number", {"JOBTAR_TLS_PORT": "44 3"}, 'JOBTAR_TLS_PORT no v\u00e0lid'),
            ("missing CA file", {"JOBTAR_CA_FILE": self.dir / "cap.pem"},
             "No es pot llegir el fitxer de certificats " + str(self.dir / "cap.pem")),
            ("CA file a folder", {"JOBTAR_CA_FILE": self.dir}, "JOBTAR_CA_FILE"),
            # Read whole before packing: neither may hold the packer.
            ("CA file a FIFO", {"JOBTAR_CA_FILE": self.dir / "fifo.pem"}, "JOBTAR_CA_FILE"),
            ("CA file a device", {"JOBTAR_CA_FILE": "/dev/zero"}, "JOBTAR_CA_FILE"),
            ("CA file over the size read", {"JOBTAR_CA_FILE": self.dir / "gran.pem"},
             " (JOBTAR_CA_FILE) passa de 16 MiB, el m\u00e0xim que es llegeix; no s'ha enviat res."),
            # Files that the TLS library would load no CA from.
            ("empty CA file", {"JOBTAR_CA_FILE": self.dir / "buit.pem"},
             str(self.dir / "buit.pem") + no_certificate),
            ("CA file of garbage", {"JOBTAR_CA_FILE": self.dir / "brossa.pem"}, no_certificate),
            ("CA file whose certificate is damaged", {"JOBTAR_CA_FILE": self.dir / "malmes.pem"},
             no_certificate),
            ("CA file holding a key alone", {"JOBTAR_CA_FILE": KEYS / "ca.key"}, no_certificate),
        ]
        for name, env, message in cases:
            with self.subTest(name):
                result, got, plain = self.send(**{"JOBTAR_CA_FILE": KEYS / "ca.pem", **env})
                out = result.stdout.decode()
                self.assertEqual(result.returncode, 13, out)
                self.assertIn(message, out)
                self.assertFalse(self.archive.exists())
                self.assertIsNone(got)
                self.assertIsNone(plain)

    def test_a_session_that_is_not_established_is_final_and_sends_nothing(self):
        at = " localhost:443"
        stalled = "La connexi\u00f3 xifrada amb" + at + " no s'ha establert en "
        cases = [
            # name, server, exit code, message, tries; the limits are 2 s to connect, 3 s a try
            ("stalls", lambda: HandshakeBreaker("stalls"), 11,
             stalled + "2 segons (JOBTAR_CONNECT_TIMEOUT); no s'ha enviat res.", 1),
            # The try's own limit is the shorter one here, and it is the one that fires.
            ("stalls, a try shorter than the connection's limit",
             lambda: HandshakeBreaker("stalls", connect_seconds=20), 11,
             stalled + "3 segons (JOBTAR_TIMEOUT); no s'ha enviat res.", 1),
            ("cut off", lambda: HandshakeBreaker("cuts"), 11,
             "No s'ha pogut establir la connexi\u00f3 xifrada amb" + at + " (", 1),
            # Neither is a failure to establish the session: tried again as over plain HTTP.
            ("nobody listens", test_upload.NoServer, 6, "No s'ha pogut connectar amb" + at, 2),
            ("the session stands, no answer comes", lambda: HandshakeBreaker("secures"), 7,
             "El servidor no ha acabat de respondre en 3 segons", 2),
            ("503 on a session kept open, then no answer", lambda: HandshakeBreaker("busy once"),
             7, "El servidor no ha acabat de respondre en 3 segons", 2),
        ]
        for name, server_for, code, message, tries in cases:
            with self.subTest(name):
                self.write_jobs([self.listed("F1.XML")], site="localhost")
                with server_for() as server:
                    result = self.run_packer(JOBTAR_TLS=1, JOBTAR_CA_FILE=KEYS / "ca.pem",
                                             JOBTAR_CONNECT_TIMEOUT=getattr(
                                                 server, "connect_seconds", 2),
                                             JOBTAR_TIMEOUT=3, JOBTAR_RETRIES=1)
                out = result.stdout.decode()
                self.assertEqual(result.returncode, code, out)
                self.assertIn(message, out)
                self.assertEqual(out.count("Es torna a provar"), tries - 1, out)
                if code == 11:
                    received = server.received()
                    self.assertEqual(len(received), tries)
                    # A TLS handshake record and nothing of the form.
                    self.assertTrue(all(got[:1] == b"\x16" and b"B12345678" not in got
                                        for got in received), received)
                elif code == 7:  # the form went out, over the session, on each try
                    self.assertEqual([b"B12345678" in got for got in server.received()],
                                     [True] * tries)


    def test_a_proxy_failure_is_the_proxys_and_passes_like_a_servers(self):
        proxy = "El servidor intermediari 127.0.0.1:3128 ha respost "
        cases = [
            # name, TLS, the proxy's answers, exit code, its requests, message, tries
            ("503 to the first CONNECT, then a tunnel", True, [503], 0,
             ["CONNECT 503", "CONNECT tunnel"], proxy + "503 a la petici\u00f3 de connexi\u00f3 amb "
             "localhost:443; no s'ha enviat res al servidor.", 2),
            ("503 to every CONNECT", True, [503, 503], 12, ["CONNECT 503"] * 2, proxy + "503", 2),
            ("407 to the CONNECT", True, [407], 8, ["CONNECT 407"], proxy + "407", 1),
            ("no answer to the CONNECT", True, ["silent"] * 2, 6, ["CONNECT silent"] * 2,
             "El servidor intermediari 127.0.0.1:3128 no ha obert la connexi\u00f3 amb localhost:443 "
             "en 2 segons (JOBTAR_CONNECT_TIMEOUT).", 2),
            ("plain HTTP, 503 once", False, [503], 0, ["POST 503", "POST forwarded"],
             "El servidor ha respost 503 (a trav\u00e9s del servidor intermediari 127.0.0.1:3128)", 2),
        ]
        for name, tls, answers, code, requests, message, tries in cases:
            with self.subTest(name):
                for store in (self.store, self.plain_store):
                    shutil.rmtree(store, ignore_errors=True)
                self.write_jobs([self.listed("F1.XML")], site="localhost")
                env = {"JOBTAR_TLS": 1, "JOBTAR_CA_FILE": KEYS / "ca.pem"} if tls else {}
                with TlsServer(self.store) as server, \
                        test_upload.PhpServer(self.plain_store) as plain, \
                        ForwardingProxy(answers) as forwarding:
                    result = self.run_packer(JOBTAR_RETRIES=1, JOBTAR_CONNECT_TIMEOUT=2,
                                             http_proxy="http://127.0.0.1:3128",
                                             https_proxy="http://127.0.0.1:3128", **env)
                    kept = (server if tls else plain).kept()
                    self.assertEqual(forwarding.requests(), requests)
                out = result.stdout.decode()
                self.assertEqual(result.returncode, code, out)
                self.assertIn(message, out)
                self.assertNotIn("xifrada", out)
                self.assertEqual(out.count("Es torna a provar"), tries - 1, out)
                self.assertEqual(len(kept), 1 if code == 0 else 0)


class TlsWholeJob(test_upload.WholeJobBase):
    """jobfact from start to end with the packer's upload over HTTPS."""

    def test_the_selected_invoices_reach_the_server_over_https(self):
        written = make_invoices.write_invoices(self.root / "DOCUMENT", datetime.date.today())
        with TlsServer(self.store) as server:
            result = self.run_job(JOBTAR_TLS=1, JOBTAR_CA_FILE=KEYS / "ca.pem")
            got = server.received()
        out = result.stdout.decode()
        self.assertEqual(result.returncode, 0, out)
        self.assertIsNotNone(got, out)
        fields, _, members = got
        self.assertEqual(fields, {"NIF": "B12345678"})
        self.assertEqual({name: data for name, (_, data) in members.items()},
                         selected_members(self.root / "DOCUMENT", written))
        self.assertIn("https://localhost:443/proves/factsrv.php", out)


if __name__ == "__main__":
    test_upload.enter_namespace(__file__, {"JOBTAR_EXE": JOBTAR, "JOBFACT_EXE": JOBFACT})
    unittest.main()
