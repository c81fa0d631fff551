"""The running POSIX sorvane against hostile and careless peers over loopback, and hostile trees: guessers
locked out by address, an idle connection that stays open while a second one is served, the logs of a
request with control bytes, a log that cannot be written, links that lead out of the shared folders, and a
named pipe.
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

    def __init__(self, debug=False, blocked_access_log=False, tree=None):
        self.folder = tempfile.mkdtemp(prefix="sorvane-hostile-")
        folders = tree(self.folder) if tree else ()
        if blocked_access_log:
            # A folder where today's access log would be: it cannot be opened for writing.
            os.makedirs(os.path.join(self.folder, time.strftime("%Y%m%d") + ".access"))
        self.docs = os.path.join(self.folder, "docs")
        os.makedirs(self.docs, exist_ok=True)
        with open(os.path.join(self.docs, "a.txt"), "wb") as f:
            f.write(b"published\n")
        self.port = t.free_port()
        binary = os.path.join(self.folder, "sorvane")
        shutil.copy(BINARY, binary)
        t.write_config(self.folder, port=self.port, folders=(self.docs,) + tuple(folders))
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


def test_pages_of_other_sites_neither_read_nor_lock_anyone_out():
    """A page of another site, its name re-pointed to this machine, posts the default password's envelope
    (DNS rebinding) and floods the command routes from the browser (no-cors posts with its Origin): it
    reads nothing, and the user's own address is not locked."""
    server = Server()
    try:
        ls = t.command_request("ls\t/\r\n")
        head, _, body = ls.partition(b"\r\n")
        rebound = head + b"\r\nHost: rebind.test:%d" % server.port + b"\r\n" + body
        answer, closed = t.exchange(server.port, rebound)
        assert answer == b"HTTP/1.1 421 Misdirected Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
        assert closed
        for route in (b"/sealed.cgi", b"/ftp.cgi"):
            for _ in range(6):
                answer, _ = t.exchange(server.port, b"POST " + route + b" HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                                       b"Origin: http://evil.test\r\nSec-Fetch-Site: cross-site\r\n"
                                       b"Content-Length: 4\r\n\r\nxxxx" % server.port)
                assert answer.startswith(b"HTTP/1.1 403 Forbidden\r\n"), answer
        # Still served: nothing was counted as a failed guess.
        assert t.post_command(server.port, "ls\t/\r\n").startswith(b"docs\t<DIR>")
    finally:
        server.close()
    access = server.access.decode("cp932")
    assert "[AUTH FAILED]" not in access and "[ADDRESS LOCKED]" not in access, access
    assert access.count("[WRONG HOST]     接続元 = 127.0.0.1 (Host: rebind.test:%d) \r\n" % server.port) == 1, access
    # Five refusals a minute are written one by one, the rest counted.
    assert access.count("[CROSS SITE]     接続元 = 127.0.0.1 (Origin: http://evil.test) \r\n") == 4, access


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


def test_an_idle_connection_stays_open_while_a_second_one_is_served():
    server = Server()
    try:
        with server.connect() as first:
            # The first connection is answered and then idles in the wait for a further request, past the
            # half second after which it would give way if the connections were at their cap.
            assert t.post_command(server.port, "ls\t/\r\n", connection=first) is not None
            time.sleep(1)
            with server.connect() as second:
                assert t.post_command(server.port, "ls\t/\r\n", connection=second).startswith(b"docs\t<DIR>")
            # The idle one was left open and is answered again.
            assert t.post_command(server.port, "ls\t/\r\n", connection=first) is not None, "the idle one was closed"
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


def hostile_tree(folder):
    """Links in and out of the shares, a share that is itself a link, and a named pipe. Gives the shares
    beside "docs"."""
    docs, soft, outside = (os.path.join(folder, name) for name in ("docs", "soft", "outside"))
    for path in (docs, soft, outside):
        os.makedirs(path, exist_ok=True)
    for path, data in ((os.path.join(soft, "b.txt"), b"other share\n"), (os.path.join(outside, "x.txt"), b"out\n"),
                       (os.path.join(folder, "secret.txt"), b"not published\n")):
        with open(path, "wb") as f:
            f.write(data)
    os.symlink("a.txt", os.path.join(docs, "inner-link.txt"))
    os.symlink("../soft", os.path.join(docs, "to-soft"))
    os.symlink("../secret.txt", os.path.join(docs, "secret-link.txt"))
    os.symlink("../outside", os.path.join(docs, "to-outside"))
    os.symlink("/etc/passwd", os.path.join(docs, "passwd"))
    os.mkfifo(os.path.join(docs, "pipe"))
    os.symlink("soft", os.path.join(folder, "moving"))
    return soft, os.path.join(folder, "moving")


def test_links_out_of_the_shares_are_refused_and_links_inside_are_served():
    server = Server(tree=hostile_tree)
    folder, docs = server.folder, server.docs
    moving = os.path.join(folder, "moving")
    try:
        served = [
            ("get\t%s/inner-link.txt\t0\r\n" % docs, b"published\n"),
            ("get\t%s/to-soft/b.txt\t0\r\n" % docs, b"other share\n"),
            ("get\t%s/b.txt\t0\r\n" % moving, b"other share\n"),
        ]
        for line, expected in served:
            assert t.post_command(server.port, line) == expected, line
        for line in ("ls\t%s/to-soft\r\n" % docs, "ls\t%s\r\n" % moving):
            assert b"b.txt\t" in t.post_command(server.port, line), line

        refused = [
            "get\t%s/secret-link.txt\t0\r\n" % docs,
            "get\t%s/passwd\t0\r\n" % docs,
            "get\t%s/to-outside/x.txt\t0\r\n" % docs,
            "ls\t%s/to-outside\r\n" % docs,
        ]
        for line in refused:
            assert t.post_command(server.port, line) is None, line

        # A share re-pointed while the server runs is judged by where it points now.
        os.remove(moving)
        os.symlink("outside", moving)
        for line in ("ls\t%s\r\n" % moving, "get\t%s/x.txt\t0\r\n" % moving):
            assert t.post_command(server.port, line) is None, line
        assert t.post_command(server.port, "ls\t/\r\n").startswith(b"docs\t<DIR>")
    finally:
        server.close()


def test_a_named_pipe_is_listed_but_not_read():
    server = Server(tree=hostile_tree)
    pipe = os.path.join(server.docs, "pipe")
    try:
        # The listing shows it as it is: a file of no bytes.
        listing = t.post_command(server.port, "ls\t%s\r\n" % server.docs)
        assert ("pipe\t\t0\t").encode() in listing and pipe.encode() in listing, listing
        started = time.monotonic()
        with server.connect() as s:
            assert t.post_command(server.port, "get\t%s\t0\r\n" % pipe, connection=s, timeout=20) is None
        assert time.monotonic() - started < 5
        assert t.post_command(server.port, "get\t%s/a.txt\t0\r\n" % server.docs) == b"published\n"
    finally:
        server.close()


t.run_tests(globals())
