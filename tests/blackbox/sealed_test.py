"""Sealed commands end to end: sorvane-client paired with the running POSIX sorvane (ls, get, resume, a
file past 2 GiB fetched near its end), a wrong key that gets no answer, answers changed, cut, swapped for
another request's or spliced into a resume on their way (through a relay) and refused, a replayed request,
the legacy route switched off, a new key from the console's rekey, and download tickets (files fetched by a
plain GET, for the address that asked, until a restart or a new key; none with file contents sealed).
Usage: sealed_test.py SORVANE SORVANE_CLIENT"""

import hashlib
import http.client
import os
import pty
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import sorvane_test as t  # noqa: E402
from relay import Relay, replay  # noqa: E402

SERVER = sys.argv[1]
CLIENT = sys.argv[2]

EXIT_REFUSED, EXIT_WRONG_KEY, EXIT_BAD_ANSWER = 4, 5, 6
# More than three 64 KiB pieces, no two offsets alike.
BIG = hashlib.sha256(b"sealed").digest() * (200 * 1024 // 32 + 7)
HUGE_SIZE = (2 << 30) + 12345  # past 2 GiB, sparse
HUGE_TAIL = b"the end of a large file\n"


class Server:
    """A copy of sorvane in a folder of its own, publishing one folder on a free port."""

    def __init__(self, legacy=None, terminal=False, seal=None):
        self.folder = tempfile.mkdtemp(prefix="sorvane-sealed-")
        self.share = os.path.join(self.folder, "share")
        os.makedirs(self.share)
        with open(os.path.join(self.share, "big.bin"), "wb") as f:
            f.write(BIG)
        with open(os.path.join(self.share, "huge.bin"), "wb") as f:
            f.truncate(HUGE_SIZE - len(HUGE_TAIL))
            f.seek(HUGE_SIZE - len(HUGE_TAIL))
            f.write(HUGE_TAIL)
        self.port = t.free_port()
        binary = os.path.join(self.folder, "sorvane")
        shutil.copy(SERVER, binary)
        t.write_config(self.folder, port=self.port, folders=(self.share,))
        switches = b"".join(b"%s=%d\r\n" % (name, value)
                            for name, value in ((b"ACCEPT_LEGACY_COMMANDS", legacy), (b"SEAL_FILE_CONTENTS", seal))
                            if value is not None)
        if switches:
            config = os.path.join(self.folder, "config.ini")
            text = read_file(config).replace(b"ENABLE_ACCESSLOG=1\r\n", b"ENABLE_ACCESSLOG=1\r\n" + switches)
            with open(config, "wb") as f:
                f.write(text)
        env = dict(os.environ, XDG_RUNTIME_DIR=self.folder, LANG="C.UTF-8")
        self.controller = None
        stdin = subprocess.DEVNULL
        if terminal:
            self.controller, stdin = pty.openpty()
        self.process = subprocess.Popen([binary], cwd=self.folder, env=env, stdin=stdin,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if terminal:
            os.close(stdin)
        t.wait_for_port(self.port, 30, self.process)
        self.work = tempfile.mkdtemp(prefix="sorvane-sealed-work-")
        self.config_home = os.path.join(self.work, "config")

    def key(self):
        with open(os.path.join(self.folder, "access.key"), "rb") as f:
            return f.read().decode("ascii").strip()

    def pairing_url(self, port=None):
        return "http://127.0.0.1:%d/web/#k=%s" % (port or self.port, self.key())

    def client(self, *args, key_env=None):
        """Runs the client in the work folder with its own settings folder; (exit code, out, err)."""
        env = dict(os.environ, LANG="C.UTF-8", XDG_CONFIG_HOME=self.config_home)
        env.pop("SORVANE_PASSWORD", None)
        env.pop("SORVANE_KEY", None)
        if key_env is not None:
            env["SORVANE_KEY"] = key_env
        result = subprocess.run([CLIENT] + list(args), cwd=self.work, env=env, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=300)
        return result.returncode, result.stdout.decode("utf-8"), result.stderr.decode("utf-8")

    def work_file(self, name):
        return os.path.join(self.work, name)

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
        try:
            self.process.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.communicate()
        if self.controller is not None:
            os.close(self.controller)
        shutil.rmtree(self.folder, ignore_errors=True)
        shutil.rmtree(self.work, ignore_errors=True)


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def test_paired_client_lists_downloads_and_resumes():
    server = Server()
    try:
        code, _, err = server.client("pair", server.pairing_url())
        assert code == 0, err
        stored = os.path.join(server.config_home, "sorvane", "pairing.url")
        assert stat.S_IMODE(os.stat(stored).st_mode) == 0o600
        # Host and port come from the pairing.
        code, out, err = server.client("ls", server.share)
        assert code == 0, err
        assert "big.bin" in out and str(len(BIG)) in out, out
        assert str(HUGE_SIZE) in out, out
        target = server.work_file("big.bin")
        code, _, err = server.client("get", server.share + "/big.bin")
        assert code == 0, err
        assert read_file(target) == BIG
        # A cut download (its piece in NAME.part) resumes from the piece's size, in the middle of a piece.
        os.rename(target, target + ".part")
        with open(target + ".part", "r+b") as f:
            f.truncate(100001)
        code, _, err = server.client("get", server.share + "/big.bin")
        assert code == 0, err
        assert read_file(target) == BIG
        # A whole piece: nothing more comes.
        os.rename(target, target + ".part")
        code, _, err = server.client("get", server.share + "/big.bin")
        assert code == 0, err
        assert read_file(target) == BIG
        # The key from the environment or the option, without the pairing.
        os.remove(stored)
        code, out, err = server.client("--port", str(server.port), "ls", "/", key_env=server.key())
        assert code == 0 and "share" in out, err
        code, _, err = server.client("--port", str(server.port), "--key", server.key(), "get",
                                     server.share + "/missing.bin")
        assert code == EXIT_REFUSED and "公開されていないか、存在しません" in err, (code, err)
    finally:
        server.close()


def test_file_past_two_gibibytes_resumes_near_its_end():
    server = Server()
    try:
        target = server.work_file("huge.bin")
        have = HUGE_SIZE - 1000
        with open(target + ".part", "wb") as f:
            f.truncate(have)
        code, _, err = server.client("--port", str(server.port), "--key", server.key(), "get",
                                     server.share + "/huge.bin")
        assert code == 0, err
        assert os.path.getsize(target) == HUGE_SIZE
        with open(target, "rb") as f:
            f.seek(have)
            assert f.read() == b"\0" * (1000 - len(HUGE_TAIL)) + HUGE_TAIL
    finally:
        server.close()


def test_wrong_key_gets_no_answer_and_legacy_goes_on():
    server = Server()
    try:
        wrong = "A" * 42 + "A"
        code, _, err = server.client("--port", str(server.port), "--key", wrong, "ls", "/")
        assert code == EXIT_WRONG_KEY and "アクセスキーが違います" in err, (code, err)
        # Raw: a body that does not authenticate is not answered; the connection closes.
        body = os.urandom(12 + 6 + 16)
        answer, closed = t.exchange(server.port, b"POST /sealed.cgi HTTP/1.1\r\nContent-Length: %d\r\n\r\n"
                                    % len(body) + body)
        assert answer == b"" and closed
        assert t.post_command(server.port, "ls\t/\r\n") is not None
    finally:
        server.close()


def test_wrong_keys_count_toward_the_lock():
    server = Server()
    try:
        body = os.urandom(12 + 6 + 16)
        request = b"POST /sealed.cgi HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % len(body) + body
        for _ in range(5):
            assert t.exchange(server.port, request) == (b"", True)
        # The address is locked out now: even the right key gets no answer.
        code, _, _ = server.client("--port", str(server.port), "--key", server.key(), "ls", "/")
        assert code == EXIT_WRONG_KEY
    finally:
        server.close()


def body_start(message):
    return message.index(b"\r\n\r\n") + 4


def test_changed_or_cut_answer_keeps_only_authentic_pieces():
    server = Server()
    relay = Relay(server.port)
    try:
        def changed(request, answer):
            # A byte in the second chunk.
            flipped = bytearray(answer)
            flipped[body_start(answer) + 12 + 65552 + 100] ^= 0x01
            return bytes(flipped)

        def cut(request, answer):
            return answer[:body_start(answer) + 12 + 65552 + 100]

        target = server.work_file("big.bin")
        for name, hand_over in (("changed", changed), ("cut", cut)):
            relay.hand_over = hand_over
            code, _, err = server.client("--port", str(relay.port), "--key", server.key(), "get",
                                         server.share + "/big.bin")
            assert code == EXIT_BAD_ANSWER, (name, code, err)
            assert name != "changed" or "改ざん" in err, err
            # The first piece authenticated and is kept; nothing of the second.
            assert read_file(target + ".part") == BIG[:65535], name
            assert not os.path.exists(target), name
            os.remove(target + ".part")
    finally:
        relay.close()
        server.close()


def test_answer_to_another_request_is_refused():
    server = Server()
    relay = Relay(server.port)
    try:
        with open(os.path.join(server.share, "doc.txt"), "wb") as f:
            f.write(b"the document\n")
        with open(os.path.join(server.share, "other.txt"), "wb") as f:
            f.write(b"another file, captured on its way\n")
        key = ("--port", str(relay.port), "--key", server.key())
        # Answers captured on the way: other.txt, and big.bin from offset 0.
        for name in ("other.txt", "big.bin"):
            code, _, err = server.client(*key, "get", server.share + "/" + name)
            assert code == 0, err
        (_, other_answer), (big_request, big_answer) = relay.exchanges
        os.remove(server.work_file("other.txt"))
        os.remove(server.work_file("big.bin"))

        # Asked for doc.txt, handed other.txt's authentic answer.
        relay.hand_over = lambda request, answer: other_answer
        code, _, err = server.client(*key, "get", server.share + "/doc.txt")
        assert code == EXIT_BAD_ANSWER and "改ざん" in err, (code, err)
        assert not os.path.exists(server.work_file("doc.txt"))
        assert not os.path.exists(server.work_file("doc.txt.part"))

        # A resume spliced with the answer from offset 0: the piece keeps only its own bytes, and resumes
        # to the whole file once the answers are its own again.
        part = server.work_file("big.bin.part")
        with open(part, "wb") as f:
            f.write(BIG[:100001])
        relay.hand_over = lambda request, answer: big_answer
        code, _, err = server.client(*key, "get", server.share + "/big.bin")
        assert code == EXIT_BAD_ANSWER and "改ざん" in err, (code, err)
        assert read_file(part) == BIG[:100001]
        relay.hand_over = None
        code, _, err = server.client(*key, "get", server.share + "/big.bin")
        assert code == 0, err
        assert read_file(server.work_file("big.bin")) == BIG

        # The request of big.bin replayed as it was: answered, with an answer as long as the first, which
        # does not open for the client's own request of the same file.
        replayed = replay(server.port, big_request)
        assert replayed.startswith(b"HTTP/1.1 200 OK\r\n"), replayed[:100]
        assert len(replayed) == len(big_answer) and replayed != big_answer
        os.remove(server.work_file("big.bin"))
        relay.hand_over = lambda request, answer: replayed
        code, _, err = server.client(*key, "get", server.share + "/big.bin")
        assert code == EXIT_BAD_ANSWER and "改ざん" in err, (code, err)
        assert not os.path.exists(server.work_file("big.bin"))
        assert not os.path.exists(part)
    finally:
        relay.close()
        server.close()


def test_legacy_switched_off_refuses_the_envelope_only():
    server = Server(legacy=0)
    try:
        payload = t.encipher(b"ls\t/\r\n", "tarimuso")
        answer, closed = t.exchange(server.port, b"POST /ftp.cgi HTTP/1.1\r\nContent-Length: %d\r\n\r\n"
                                    % len(payload) + payload)
        assert answer == t.BAD_REQUEST and closed, answer
        code, out, err = server.client("--port", str(server.port), "--key", server.key(), "ls", "/")
        assert code == 0 and "share" in out, err
    finally:
        server.close()


def test_console_rekey_unpairs():
    server = Server(terminal=True)
    try:
        old = server.key()
        os.write(server.controller, b"rekey\n")
        deadline = time.monotonic() + 30
        while server.key() == old and time.monotonic() < deadline:
            time.sleep(0.2)
        new = server.key()
        assert new != old and len(new) == 43
        code, _, _ = server.client("--port", str(server.port), "--key", old, "ls", "/")
        assert code == EXIT_WRONG_KEY
        code, out, err = server.client("--port", str(server.port), "--key", new, "ls", "/")
        assert code == 0 and "share" in out, err

        # A key file deleted while the server runs is made anew by the next restart.
        os.remove(os.path.join(server.folder, "access.key"))
        os.write(server.controller, b"restart\n")
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if os.path.exists(os.path.join(server.folder, "access.key")) and len(server.key()) == 43:
                break
            time.sleep(0.2)
        t.wait_for_port(server.port, 30, server.process)
        renewed = server.key()
        assert renewed not in (old, new) and len(renewed) == 43
        code, _, _ = server.client("--port", str(server.port), "--key", new, "ls", "/")
        assert code == EXIT_WRONG_KEY
        code, out, err = server.client("--port", str(server.port), "--key", renewed, "ls", "/")
        assert code == 0 and "share" in out, err
    finally:
        server.close()


def fetch(url, method="GET", headers=None, source="127.0.0.1", connection=None):
    """(status, headers, body) of a plain request for the ticket's address, from the source address or on
    the connection given."""
    parsed = urllib.parse.urlsplit(url)
    own = connection is None
    if own:
        connection = http.client.HTTPConnection(parsed.hostname, parsed.port, timeout=30,
                                                source_address=(source, 0))
    try:
        connection.request(method, parsed.path + ("?" + parsed.query if parsed.query else ""), headers=headers or {})
        response = connection.getresponse()
        return response.status, dict(response.getheaders()), response.read()
    finally:
        if own:
            connection.close()


def ticket(server, path):
    code, out, err = server.client("--port", str(server.port), "--key", server.key(), "ticket", path)
    assert code == 0, (code, err)
    return out.strip()


def test_tickets_fetch_files_by_plain_get():
    server = Server(terminal=True)
    try:
        url = ticket(server, server.share + "/big.bin")
        assert url.startswith("http://127.0.0.1:%d/f/" % server.port) and url.endswith("/big.bin"), url
        status, headers, body = fetch(url + "?dl=1")
        assert status == 200 and body == BIG, status
        assert headers["Content-Disposition"] == "attachment; filename*=UTF-8''big.bin", headers
        # Ranges on one kept connection, as a player seeks; past 2 GiB too.
        connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=30)
        huge = ticket(server, server.share + "/huge.bin")
        for first, last in ((5, 9), (70000, 70100)):
            status, headers, body = fetch(url, headers={"Range": "bytes=%d-%d" % (first, last)}, connection=connection)
            assert status == 206 and body == BIG[first:last + 1], status
        status, headers, body = fetch(huge, headers={"Range": "bytes=-%d" % len(HUGE_TAIL)}, connection=connection)
        assert status == 206 and body == HUGE_TAIL, status
        assert headers["Content-Range"] == "bytes %d-%d/%d" % (HUGE_SIZE - len(HUGE_TAIL), HUGE_SIZE - 1, HUGE_SIZE)
        status, headers, body = fetch(huge, method="HEAD", connection=connection)
        assert status == 200 and headers["Content-Length"] == str(HUGE_SIZE) and body == b""
        connection.close()
        # Only for the address that asked (another loopback address here).
        assert fetch(url, source="127.0.0.2")[0] == 404
        # The access log names the file and the ticket's first characters only.
        log = t.today_log(server.folder, "access").decode("cp932")
        secret = url.split("/")[-2]
        assert "[TICKET]" in log and secret[:6] + "…" in log and secret not in log, log[-500:]
        # A new key, and a restart, end every ticket.
        for line in (b"rekey\n", b"restart\n"):
            url = ticket(server, server.share + "/big.bin")
            assert fetch(url)[0] == 200
            os.write(server.controller, line)
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline:
                try:
                    if fetch(url, method="HEAD")[0] == 404:
                        break
                except (OSError, http.client.HTTPException):
                    pass  # the restart's moment without a listener, or an answer it cut
                time.sleep(0.2)
            assert fetch(url)[0] == 404, line
        # A file that changes ends its tickets too.
        url = ticket(server, server.share + "/big.bin")
        with open(os.path.join(server.share, "big.bin"), "ab") as f:
            f.write(b"more")
        assert fetch(url)[0] == 410
    finally:
        server.close()


def test_sealed_file_contents_refuse_tickets():
    server = Server(seal=1)
    try:
        code, _, err = server.client("--port", str(server.port), "--key", server.key(), "ticket",
                                     server.share + "/big.bin")
        assert code == EXIT_REFUSED and "チケットを渡しません" in err, (code, err)
        # The sealed get goes on as before.
        code, _, err = server.client("--port", str(server.port), "--key", server.key(), "get",
                                     server.share + "/big.bin")
        assert code == 0 and read_file(server.work_file("big.bin")) == BIG, err
    finally:
        server.close()


t.run_tests(globals())
