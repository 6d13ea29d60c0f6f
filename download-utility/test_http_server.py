"""A small HTTP server for the download utility's tests: serves on 127.0.0.1 only, on a
free port, from a thread of the test, and stops by itself after `lifetime` seconds.

    with TestHttpServer() as server:
        url = server.url("/data/bytes.bin")
        ...
        server.requests      # the paths asked for, in order

Routes (anything else: 200 with the body b"path:" + the path as received):
    /data/<name>        200, Content-Length, the body ALL_BYTES
    /empty.bin          200, an empty body
    /missing.txt        404 with an HTML body
    /broken.txt         500 with an HTML body
    /short.bin          Content-Length 1000, 400 bytes, then the connection closes
    /chunked.bin        chunked body CHUNKED_BODY, no Content-Length
    /slow.bin           SLOW_BODY in ten pieces 0.2 s apart
    /slower.bin         SLOW_BODY in ten pieces 0.6 s apart
    /redirect/<name>    302 to /moved/target.bin
    /moved/target.bin   200, the body MOVED_BODY
    /huge.bin           Content-Length 3,000,000,000, 64 KB, then the connection closes
    /wrap.bin           Content-Length 2^32 + 5, 5 bytes, then the connection closes
    /big/<n>            n MB of random bytes (BIG_BLOCK repeated), Content-Length
    /big-chunked/<n>    the same body chunked, no Content-Length
"""

import os
import random
import socket
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

_random = random.Random(17)
ALL_BYTES = bytes(range(256)) * 16 + _random.randbytes(5 * 1024 * 1024 + 123)
CHUNKED_BODY = b"".join(bytes([i]) * (1000 + i * 37) for i in range(40))
SLOW_BODY = b"slow piece " * 2000
MOVED_BODY = b"the moved body\r\n" * 100
BIG_BLOCK = _random.randbytes(1024 * 1024)
SHORT_LENGTH, SHORT_SENT = 1000, 400


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _head(self, status, length=None, extra=()):
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        if length is not None:
            self.send_header("Content-Length", str(length))
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Connection", "close")
        self.end_headers()

    def _whole(self, status, body):
        self._head(status, len(body))
        self.wfile.write(body)

    def _cut(self, announced, sent):
        self._head(200, announced)
        self.wfile.write(sent)
        self.wfile.flush()
        self.connection.shutdown(socket.SHUT_RDWR)

    def do_GET(self):
        self.server.requests.append(self.path)
        path = self.path
        try:
            self._serve(path)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def _serve(self, path):
        if path.startswith("/data/"):
            self._whole(200, ALL_BYTES)
        elif path == "/empty.bin":
            self._whole(200, b"")
        elif path == "/missing.txt":
            self._whole(404, b"<html><body>404 Not Found</body></html>")
        elif path == "/broken.txt":
            self._whole(500, b"<html><body>500 Internal Server Error</body></html>")
        elif path == "/short.bin":
            self._cut(SHORT_LENGTH, b"s" * SHORT_SENT)
        elif path == "/chunked.bin":
            self._chunked(CHUNKED_BODY[at:at + 7000] for at in range(0, len(CHUNKED_BODY), 7000))
        elif path in ("/slow.bin", "/slower.bin"):
            self._head(200, len(SLOW_BODY))
            piece = len(SLOW_BODY) // 10
            for at in range(0, len(SLOW_BODY), piece):
                self.wfile.write(SLOW_BODY[at:at + piece])
                self.wfile.flush()
                time.sleep(0.2 if path == "/slow.bin" else 0.6)
        elif path.startswith("/redirect/"):
            self._head(302, 0, [("Location", "/moved/target.bin")])
        elif path == "/moved/target.bin":
            self._whole(200, MOVED_BODY)
        elif path == "/huge.bin":
            self._cut(3_000_000_000, b"h" * 65536)
        elif path == "/wrap.bin":
            self._cut(2 ** 32 + 5, b"w" * 5)
        elif path.startswith("/big/"):
            megabytes = int(path.split("/")[2])
            self._head(200, megabytes * len(BIG_BLOCK))
            for _ in range(megabytes):
                self.wfile.write(BIG_BLOCK)
        elif path.startswith("/big-chunked/"):
            self._chunked([BIG_BLOCK] * int(path.split("/")[2]))
        else:
            self._whole(200, b"path:" + path.encode("latin-1"))

    def _chunked(self, pieces):
        self._head(200, None, [("Transfer-Encoding", "chunked")])
        for piece in pieces:
            self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.flush()
        self.wfile.write(b"0\r\n\r\n")


class TestHttpServer:
    def __init__(self, lifetime=600):
        self.lifetime = lifetime
        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), _Handler)
        self.httpd.daemon_threads = True
        self.httpd.requests = []
        self.port = self.httpd.server_address[1]
        self._thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self._timer = threading.Timer(lifetime, self.httpd.shutdown)
        self._timer.daemon = True

    @property
    def requests(self):
        return self.httpd.requests

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def __enter__(self):
        self._thread.start()
        self._timer.start()
        return self

    def __exit__(self, *exc):
        self._timer.cancel()
        self.httpd.shutdown()
        self.httpd.server_close()
        self._thread.join(timeout=10)


def closed_port():
    """A loopback port that nothing listens on (bound, never listened, then released)."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def clear_proxy_environment():
    """The internet client under Wine honours the proxy variables: a loopback test must
    reach its own server directly, so they are removed before Wine starts."""
    for name in list(os.environ):
        if name.lower() in ("http_proxy", "https_proxy", "ftp_proxy", "all_proxy", "no_proxy"):
            del os.environ[name]
