"""The running POSIX sorvane against hostile and careless peers over loopback: guessers locked out by
address, an idle connection that gives way to a waiting one (a request under way is never cut), and the
logs of a request with control bytes.
Usage: hostile_test.py SORVANE"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import sorvane_test as t  # noqa: E402

BINARY = sys.argv[1]


class Server:
    """A copy of sorvane in a folder of its own that publishes its "docs"; standard error kept in a file."""

    def __init__(self, debug=False, blocked_access_log=False):
        self.folder = tempfile.mkdtemp(prefix="sorvane-hostile-")
        if blocked_access_log:
            # A folder where today's access log would be: it cannot be opened for writing.
            os.makedirs(os.path.join(self.folder, time.strftime("%Y%m%d") + ".access"))
        self.docs = os.path.join(self.folder, "docs")
        os.makedirs(self.docs)
        with open(os.path.join(self.docs, "a.txt"), "wb") as f:
            f.write(b"published\n")
        self.port = t.free_port()
        binary = os.path.join(self.folder, "sorvane")
        shutil.copy(BINARY, binary)
        t.write_config(self.folder, port=self.port, folders=(self.docs,))
        env = dict(os.environ, XDG_RUNTIME_DIR=self.folder, LANG="C.UTF-8")
        self.stderr = open(os.path.join(self.folder, "stderr.txt"), "wb")
        self.process = subprocess.Popen([binary] + (["DEBUG"] if debug else []), cwd=self.folder, env=env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.stderr)
        t.wait_for_port(self.port, 30, self.process)

    def connect(self, source="127.0.0.1"):
        return socket.create_connection(("127.0.0.1", self.port), timeout=30, source_address=(source, 0))

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=30)
        self.stderr.close()
        with open(os.path.join(self.folder, "stderr.txt"), "rb") as f:
            self.printed = f.read().decode("utf-8", "replace")
        self.access = b"" if os.path.isdir(os.path.join(self.folder, time.strftime("%Y%m%d") + ".access")) \
            else t.today_log(self.folder, "access")
        self.trace = t.today_log(self.folder, "log")
        shutil.rmtree(self.folder, ignore_errors=True)


def test_guessers_are_locked_out_by_address():
    server = Server()
    try:
        for guess in range(5):
            with server.connect() as s:
                assert t.post_command(server.port, "ls\t/\r\n", "guess%d" % guess, connection=s) is None
        # Locked: even the right password gets its connection closed without an answer, unread (the
        # close of a connection with unread bytes may come as a reset).
        with server.connect() as s:
            try:
                assert t.post_command(server.port, "ls\t/\r\n", connection=s) is None
            except ConnectionResetError:
                pass
        # Another address is served as before.
        with server.connect("127.0.0.2") as s:
            assert t.post_command(server.port, "ls\t/\r\n", connection=s).startswith(b"docs\t<DIR>")
    finally:
        server.close()
    access = server.access.decode("cp932")
    assert access.count("[AUTH FAILED]    接続元 = 127.0.0.1 \r\n") == 5, access
    assert access.count("[ADDRESS LOCKED] 接続元 = 127.0.0.1 (認証失敗 5 回のため 15 分間拒否) \r\n") == 1, access
    assert access.count("[REFUSED]        接続元 = 127.0.0.1 \r\n") == 1, access
    assert "127.0.0.2" not in access, access
    # The host is told, naming the address.
    assert "接続拒否: 127.0.0.1 から認証の失敗が続いたため、15 分間" in server.printed, server.printed


def answered(s, timeout):
    """Whether an answer's first bytes come on the socket within the time (False when it is closed)."""
    s.settimeout(timeout)
    try:
        return s.recv(1) != b""
    except socket.timeout:
        return False


def test_an_idle_connection_gives_way_to_a_waiting_one():
    server = Server()
    try:
        envelope = t.encipher(b"ls\t/\r\n", "tarimuso")
        request = b"POST /ftp.cgi HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % len(envelope) + envelope
        with server.connect() as first:
            # The first connection is answered and then idles in the wait for a further request.
            assert t.post_command(server.port, "ls\t/\r\n", connection=first) is not None
            started = time.monotonic()
            with server.connect() as second:
                assert t.post_command(server.port, "ls\t/\r\n", connection=second).startswith(b"docs\t<DIR>")
            assert time.monotonic() - started < 10
            # The idle one was closed to make room.
            first.settimeout(10)
            assert first.recv(1) == b""

        with server.connect() as first, server.connect() as second:
            # A request under way is never cut: a waiting connection is served only after it.
            first.sendall(request[:20])
            time.sleep(0.5)
            second.sendall(request)
            assert not answered(second, 2)
            first.sendall(request[20:])
            assert answered(first, 10)
            assert answered(second, 10)
    finally:
        server.close()


def test_control_bytes_from_the_network_are_escaped_in_both_logs():
    server = Server(debug=True)
    try:
        answer, closed = t.exchange(server.port, b"GET /\x1b[2J\x07\x08\x1a\x7f HTTP/1.1\r\n\r\n")
        assert answer == t.BAD_REQUEST and closed
        assert t.post_command(server.port, "ls\t%s/\x1b]0;x\x07\r\n" % server.docs) is None
    finally:
        server.close()
    assert b"[INVALID REQ]    GET /\\x1b[2J\\x07\\x08\\x1a\\x7f HTTP/1.1     \r\n" in server.access, server.access
    assert ("[FILE LIST]      対象パス = %s/\\x1b]0;x\\x07 \r\n" % server.docs).encode("cp932") in server.access
    for log in (server.access, server.trace):
        assert not any(byte in log for byte in b"\x1b\x07\x08\x1a\x7f"), log
    assert b"GET /\\x1b[2J\\x07\\x08\\x1a\\x7f" in server.trace
    # Nothing of the session key or the key number reaches the trace.
    assert "セッションキー".encode("cp932") not in server.trace
    assert "キー番号".encode("cp932") not in server.trace


def test_a_log_that_cannot_be_written_is_told_once_and_serving_goes_on():
    server = Server(blocked_access_log=True)
    try:
        for _ in range(3):
            answer, closed = t.exchange(server.port, b"HEAD / HTTP/1.1\r\n\r\n")
            assert answer == t.BAD_REQUEST and closed
        assert t.post_command(server.port, "ls\t/\r\n").startswith(b"docs\t<DIR>")
    finally:
        server.close()
    assert server.printed.count("ログ書き込みエラー: ログファイルに書き込めません。") == 1, server.printed
    assert time.strftime("%Y%m%d") + ".access" in server.printed, server.printed


t.run_tests(globals())
