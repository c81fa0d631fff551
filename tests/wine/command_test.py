"""Commands posted to /ftp.cgi of the Windows build's server under Wine, with a config.ini that publishes
folders by their Windows paths: shares whose CP932 names hold the byte 0x5C ("ソフト", "表計算"), a file
beyond 2 GiB, hostile paths in Windows' own forms, and the root of a drive as a share. Then several
connections at once through Windows' sockets (non-blocking, waited for with select): a slow download
holds up no other client, a stalled request and an unread download are cut at their deadlines, one
address gets 8 connections of 40, and quit ends running downloads at once.
Usage: command_test.py SORVANE_TESTHOST"""

import os
import re
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import sorvane_test as t  # noqa: E402

EXE = sys.argv[1]
DATA = bytes(range(256)) * 40
BIG_SIZE = 0x80000000 + 16
BIG_TAIL = b"0123456789abcdefg"


def windows(path):
    """The Windows path under which Wine shows a path of this machine (drive Z: is its root)."""
    return "Z:" + path.replace("/", "\\")


def local_time(path):
    return time.strftime("%Y/%m/%d %H:%M:%S", time.localtime(os.stat(path).st_mtime))


class Host:
    """The test host in a folder of its own, with a config.ini that publishes the given folders."""

    def __init__(self, folders_of):
        self.folder = tempfile.mkdtemp(prefix="sorvane-wine-command-")
        self.docs = os.path.join(self.folder, "docs")
        self.soft = os.path.join(self.folder, "ソフト")
        self.sheets = os.path.join(self.folder, "表計算")
        os.makedirs(os.path.join(self.docs, "sub"))
        os.makedirs(os.path.join(self.soft, "能力"))
        os.makedirs(self.sheets)
        os.makedirs(self.docs + "-other")
        for path, data in ((os.path.join(self.docs, "data.bin"), DATA),
                           (os.path.join(self.soft, "能力", "表.txt"), "表\n".encode("cp932")),
                           (os.path.join(self.sheets, "予算.csv"), b"1,2\r\n"),
                           (os.path.join(self.folder, "secret.txt"), b"not published\n"),
                           (os.path.join(self.docs + "-other", "x.txt"), b"not published either\n")):
            with open(path, "wb") as f:
                f.write(data)
        # Links of the machine below a share: one that stays inside, two that lead out.
        os.symlink("../data.bin", os.path.join(self.docs, "sub", "inner.bin"))
        os.symlink("../../secret.txt", os.path.join(self.docs, "sub", "secret-link.txt"))
        os.symlink("../../docs-other", os.path.join(self.docs, "sub", "out"))
        with open(os.path.join(self.docs, "big.bin"), "wb") as f:
            f.truncate(BIG_SIZE)
            f.seek(BIG_SIZE - len(BIG_TAIL))
            f.write(BIG_TAIL)
        self.port = t.free_port()
        exe = os.path.join(self.folder, os.path.basename(EXE))
        shutil.copy(EXE, exe)
        t.write_config(self.folder, port=self.port, folders=folders_of(self))
        self.process = subprocess.Popen(["wine", exe, str(self.port)], cwd=self.folder, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        t.wait_for_port(self.port, 90, self.process)

    def stop(self):
        """Quits the host; gives what it printed. The folder stays."""
        out, _ = self.process.communicate(b"quit\n", timeout=60)
        assert self.process.returncode == 0, out
        return out

    def close(self):
        self.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


def shares(host):
    return windows(host.docs), windows(host.soft), windows(host.sheets) + "\\"


def test_lists_and_reads_shares_with_double_byte_names():
    host = Host(shares)
    try:
        docs, soft, sheets = windows(host.docs), windows(host.soft), windows(host.sheets)
        with socket.create_connection(("127.0.0.1", host.port), timeout=60) as connection:
            def command(line):
                return t.post_command(host.port, line, connection=connection, timeout=60)

            assert command("ls\t/\r\n") == (t.listing_line("docs", "<DIR>", "", "", docs, "/docs") +
                                             t.listing_line("ソフト", "<DIR>", "", "", soft, "/ソフト") +
                                             t.listing_line("表計算", "<DIR>", "", "", sheets + "\\", "/表計算"))

            first, others = t.listing_lines(command("ls\t%s\r\n" % soft))
            assert first == t.listing_line("..", "<DIR>", "", "", "", "/"), first
            assert others == {t.listing_line("能力", "<DIR>", "", "", soft + "\\能力", "/ソフト/能力")}, others

            ability = os.path.join(host.soft, "能力", "表.txt")
            first, others = t.listing_lines(command("ls\t%s\\能力\r\n" % soft))
            assert first == t.listing_line("..", "<DIR>", "", "", soft, "/ソフト"), first
            assert others == {t.listing_line("表.txt", "", "3", local_time(ability), soft + "\\能力\\表.txt",
                                             "/ソフト/能力/表.txt")}, others

            # A share written with a trailing separator; its files' parent is the share as written.
            budget = os.path.join(host.sheets, "予算.csv")
            first, others = t.listing_lines(command("ls\t%s\\\r\n" % sheets))
            assert first == t.listing_line("..", "<DIR>", "", "", "", "/"), first
            assert others == {t.listing_line("予算.csv", "", "5", local_time(budget), sheets + "\\予算.csv",
                                             "/表計算/予算.csv")}, others

            first, others = t.listing_lines(command("ls\t%s\r\n" % docs))
            data, big = os.path.join(host.docs, "data.bin"), os.path.join(host.docs, "big.bin")
            assert others == {t.listing_line("sub", "<DIR>", "", "", docs + "\\sub", "/docs/sub"),
                              t.listing_line("data.bin", "", str(len(DATA)), local_time(data), docs + "\\data.bin",
                                             "/docs/data.bin"),
                              t.listing_line("big.bin", "", str(BIG_SIZE), local_time(big), docs + "\\big.bin",
                                             "/docs/big.bin")}, others

            assert command("get\t%s\\能力\\表.txt\t0\r\n" % soft) == "表\n".encode("cp932")
            assert command("get\t%s\\data.bin\t0\r\n" % docs) == DATA
            assert command("get\t%s\\data.bin\t10000\r\n" % docs) == DATA[10000:]
            # A file of several of the server's chunks, from an offset inside the first one.
            chunks = t.chunks_pattern(3 * t.SERVER_CHUNK + 4099)
            with open(os.path.join(host.docs, "sub", "chunks.bin"), "wb") as f:
                f.write(chunks)
            assert command("get\t%s\\sub\\chunks.bin\t777\r\n" % docs) == chunks[777:]
            # More than 2 GiB into the file, the tail still fits the wire.
            assert command("get\t%s\\big.bin\t%d\r\n" % (docs, 0x7FFFFFFF)) == BIG_TAIL
        log = t.today_log(host.folder, "access").decode("cp932")
        assert "[FILE LIST]      対象パス = %s\\能力 " % soft in log, log
        assert "[DOWNLOAD FILE]  対象パス = %s\\big.bin " % docs in log, log
        host.close()
    finally:
        host.kill()


def test_names_with_blanks_are_listed_and_fetched():
    host = Host(shares)
    try:
        docs = windows(host.docs)
        folder = os.path.join(host.docs, "my docs")
        manual = os.path.join(folder, "説明書 (日本語).txt")
        os.makedirs(folder)
        with open(manual, "wb") as f:
            f.write(b"manual\n")
        first, others = t.listing_lines(t.post_command(host.port, "ls\t%s\\my docs\r\n" % docs, timeout=60))
        assert first == t.listing_line("..", "<DIR>", "", "", docs, "/docs"), first
        assert others == {t.listing_line("説明書 (日本語).txt", "", "7", local_time(manual),
                                         docs + "\\my docs\\説明書 (日本語).txt",
                                         "/docs/my docs/説明書 (日本語).txt")}, others
        line = "get\t%s\\my docs\\説明書 (日本語).txt\t3\r\n" % docs
        assert t.post_command(host.port, line, timeout=60) == b"ual\n"
        host.close()
    finally:
        host.kill()


def test_refused_commands_get_no_answer():
    host = Host(shares)
    try:
        docs, folder = windows(host.docs), windows(host.folder)
        refused = [
            ("wrong password", "ls\t/\r\n", "otherpwd"),
            ("a logical path", "ls\t/ソフト\r\n", "tarimuso"),
            ("another case", "ls\t%s\r\n" % docs.lower(), "tarimuso"),
            ("a file outside the shares", "get\t%s\\secret.txt\t0\r\n" % folder, "tarimuso"),
            ("the share's neighbour", "get\t%s-other\\x.txt\t0\r\n" % docs, "tarimuso"),
            ("out through ..", "get\t%s\\..\\secret.txt\t0\r\n" % docs, "tarimuso"),
            ("out through .. below a subfolder", "get\t%s\\sub\\..\\..\\secret.txt\t0\r\n" % docs, "tarimuso"),
            ("out through / separators", "get\t%s\\sub/../../secret.txt\t0\r\n" % docs, "tarimuso"),
            ("out through ... ", "get\t%s\\...\\secret.txt\t0\r\n" % docs, "tarimuso"),
            ("a stream", "get\t%s\\data.bin::$DATA\t0\r\n" % docs, "tarimuso"),
            ("a drive after the share", "get\t%s\\C:\\windows\\win.ini\t0\r\n" % docs, "tarimuso"),
            ("a device", "get\t%s\\CON\t0\r\n" % docs, "tarimuso"),
            ("a device with an extension", "get\t%s\\nul.txt\t0\r\n" % docs, "tarimuso"),
            ("a system file", "get\tC:\\windows\\win.ini\t0\r\n", "tarimuso"),
            ("the whole big file", "get\t%s\\big.bin\t0\r\n" % docs, "tarimuso"),
            ("a folder", "get\t%s\\sub\t0\r\n" % docs, "tarimuso"),
            ("past the end", "get\t%s\\data.bin\t%d\r\n" % (docs, len(DATA)), "tarimuso"),
            ("a listing out through ..", "ls\t%s\\..\r\n" % docs, "tarimuso"),
            ("a file link out of the shares", "get\t%s\\sub\\secret-link.txt\t0\r\n" % docs, "tarimuso"),
            ("a folder link out of the shares", "ls\t%s\\sub\\out\r\n" % docs, "tarimuso"),
            ("a file through a folder link", "get\t%s\\sub\\out\\x.txt\t0\r\n" % docs, "tarimuso"),
        ]
        for name, line, password in refused:
            assert t.post_command(host.port, line, password, timeout=60) is None, name
        assert t.post_command(host.port, "ls\t/\r\n", timeout=60).startswith(b"docs\t<DIR>")
        # A link that stays inside the shares is served.
        assert t.post_command(host.port, "get\t%s\\sub\\inner.bin\t0\r\n" % docs, timeout=60) == DATA
        host.close()
    finally:
        host.kill()


def test_the_root_of_a_drive_can_be_shared():
    host = Host(lambda h: ("Z:\\",))
    try:
        root = t.post_command(host.port, "ls\t/\r\n", timeout=60)
        assert root == t.listing_line("Z:", "<DIR>", "", "", "Z:\\", "/Z:"), root
        first, others = t.listing_lines(t.post_command(host.port, "ls\tZ:\\\r\n", timeout=60))
        assert first == t.listing_line("..", "<DIR>", "", "", "", "/"), first
        assert t.listing_line("tmp", "<DIR>", "", "", "Z:\\tmp", "/Z:/tmp") in others, others
        first, _ = t.listing_lines(t.post_command(host.port, "ls\tZ:\\tmp\r\n", timeout=60))
        assert first == t.listing_line("..", "<DIR>", "", "", "Z:\\", "/Z:"), first
        docs = windows(host.docs)
        first, _ = t.listing_lines(t.post_command(host.port, "ls\t%s\r\n" % docs, timeout=60))
        assert first == t.listing_line("..", "<DIR>", "", "", windows(host.folder), "/Z:" + host.folder), first
        assert t.post_command(host.port, "get\t%s\\data.bin\t100\r\n" % docs, timeout=60) == DATA[100:]
        host.close()
    finally:
        host.kill()


# Several connections at once. A file of zeros far larger than what the socket buffers of both ends hold,
# sparse so that it costs no disk: its get lasts as long as the test takes to read it.
LARGE_SIZE = 64 << 20
# The bound on an answer that must not wait for another connection, and on the end of the connections
# that a quit cuts: generous for Wine on a loaded machine, far below what a server that serves one
# connection at a time needs.
AT_ONCE = 3.0
STOPPED_WITHIN = 2.0
WEB_HEADER = b"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
COMMAND_HEADER = b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
# The access log's lines of the deadlines and the cap, after the time stamp.
SLOW_REQUEST = "[SLOW REQUEST]   接続元 = %s (10 秒以内に要求が揃いませんでした) \r\n"
SEND_STALLED = "[SEND STALLED]   接続元 = %s (30 秒間送信が進みませんでした) \r\n"
TOO_MANY = re.compile(r"\[TOO MANY\]       接続元 = ([0-9.]+) \(同時接続の上限(?:: ほか (\d+) 件は記録を省略)?\) \r\n")


def large_file(host):
    """The large file in the share "docs"; gives its Windows path."""
    path = os.path.join(host.docs, "large.bin")
    with open(path, "wb") as f:
        f.truncate(LARGE_SIZE)
    return windows(path)


def connect(port, source="127.0.0.1", receive_buffer=None):
    s = socket.socket()
    if receive_buffer is not None:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    s.bind((source, 0))
    s.settimeout(30)
    s.connect(("127.0.0.1", port))
    return s


def connect_all(port, source, count, within=3.0):
    """count connections from the source opened all at once, none waiting for another; each once its
    handshake has ended."""
    pending = []
    for _ in range(count):
        s = socket.socket()
        s.bind((source, 0))
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        pending.append(s)
    deadline = time.monotonic() + within
    waiting = set(pending)
    while waiting and time.monotonic() < deadline:
        _, ready, _ = select.select([], list(waiting), [], max(0.0, deadline - time.monotonic()))
        waiting.difference_update(ready)
    assert not waiting and not any(s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) for s in pending)
    return pending


def proc_endpoint(address):
    """An IPv4 address and port as /proc/net/tcp writes them."""
    return "%08X:%04X" % (struct.unpack("=I", socket.inet_aton(address[0]))[0], address[1])


def ends_of(connection):
    """The server's and the client's end of the connection, as /proc/net/tcp names them."""
    return proc_endpoint(connection.getpeername()), proc_endpoint(connection.getsockname())


def server_holds(ends):
    """Whether the server's end of the connection is still established: one that the server has shut down
    or closed is not (it may linger until the data in its buffers has gone, which a slow reader delays)."""
    server_end, client_end = ends
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if fields[1] == server_end and fields[2] == client_end:
                return fields[3] == "01"
    return False


def command_request(line):
    envelope = t.encipher(line.encode("cp932"), "tarimuso")
    return b"POST /ftp.cgi HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % len(envelope) + envelope


def command_answer(connection):
    """The deciphered payload of the answer to the command sent on the connection."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = connection.recv(65536)
        assert chunk, data
        data += chunk
    header, _, body = data.partition(b"\r\n\r\n")
    assert header.startswith(COMMAND_HEADER), header
    while len(body) < int(header[len(COMMAND_HEADER):]):
        chunk = connection.recv(65536)
        assert chunk, (header, len(body))
        body += chunk
    return t.decipher(body, "tarimuso")


class Download:
    """A legacy get of a file on a connection of its own, read as the test chooses: the bytes that came,
    the whole answer's length once its header has come, and when the server ended the connection."""

    def __init__(self, port, path, source="127.0.0.1", receive_buffer=None):
        self.sock = connect(port, source, receive_buffer)
        self.ends = ends_of(self.sock)
        self.asked = time.monotonic()
        self.sock.sendall(command_request("get\t%s\t0\r\n" % path))
        self.data = bytearray()
        self.length = None
        self.closed = None

    def read(self, limit, timeout):
        """Reads up to limit bytes, waiting at most the timeout; notes the end."""
        self.sock.settimeout(timeout)
        try:
            chunk = self.sock.recv(limit)
        except socket.timeout:
            return
        except ConnectionResetError:
            chunk = b""
        if not chunk:
            if self.closed is None:
                self.closed = time.monotonic()
            return
        self.data += chunk
        if self.length is None:
            header, found, _ = bytes(self.data[:512]).partition(b"\r\n\r\n")
            if found:
                assert header.startswith(COMMAND_HEADER), header
                self.length = len(header) + 4 + int(header[len(COMMAND_HEADER):])

    def read_until(self, amount, within):
        """Reads until the amount has come, the server ended the connection, or the time is over."""
        deadline = time.monotonic() + within
        while len(self.data) < amount and self.closed is None and time.monotonic() < deadline:
            self.read(1 << 20, max(0.01, deadline - time.monotonic()))

    def cut_short(self):
        """Whether the server ended the connection before the answer's last byte."""
        return self.closed is not None and (self.length is None or len(self.data) < self.length)

    def close(self):
        self.sock.close()


def drain(downloads, within):
    """Reads every download as fast as it comes until the server has ended each or the time is over."""
    deadline = time.monotonic() + within
    while time.monotonic() < deadline:
        open_ones = [d for d in downloads if d.closed is None]
        if not open_ones:
            return
        ready, _, _ = select.select([d.sock for d in open_ones], [], [], max(0.0, deadline - time.monotonic()))
        for d in open_ones:
            if d.sock in ready:
                d.read(1 << 20, 1)


def web_page(port):
    """GET /web/ on a connection of its own; the answer must be whole."""
    answer, closed = t.exchange(port, b"GET /web/ HTTP/1.1\r\nHost: x\r\n\r\n", timeout=30)
    header, _, body = answer.partition(b"\r\n\r\n")
    assert header.startswith(WEB_HEADER) and closed, answer[:200]
    assert len(body) == int(header[len(WEB_HEADER):].split(b"\r\n")[0]), len(body)


def root_listing(port, connection=None):
    answer = t.post_command(port, "ls\t/\r\n", connection=connection, timeout=30)
    assert answer is not None and answer.startswith(b"docs\t<DIR>"), answer


def test_a_slow_download_holds_up_no_other_client():
    host = Host(shares)
    download = None
    try:
        download = Download(host.port, large_file(host))
        download.read_until(1 << 20, 30)
        assert len(download.data) >= 1 << 20 and download.closed is None, (len(download.data), download.closed)
        # The download is read slowly (64 KiB every 50 ms) while another client asks, over and over.
        stop = threading.Event()

        def read_slowly():
            while not stop.is_set() and download.closed is None:
                download.read(65536, 1)
                stop.wait(0.05)

        reader = threading.Thread(target=read_slowly, daemon=True)
        reader.start()
        took = []
        try:
            for _ in range(5):
                for ask in (web_page, root_listing):
                    before = time.monotonic()
                    ask(host.port)
                    took.append(round(time.monotonic() - before, 2))
        finally:
            stop.set()
            reader.join(timeout=10)
        assert max(took) <= AT_ONCE, took
        assert download.closed is None and len(download.data) < download.length, (len(download.data), download.length)
        # The rest as fast as it comes: the answer is whole and right (the envelope of zeros).
        download.read_until(download.length, 120)
        header = COMMAND_HEADER + b"%d\r\n\r\n" % (18 + LARGE_SIZE)
        assert bytes(download.data[:len(header)]) == header, bytes(download.data[:200])
        assert len(download.data) == download.length == len(header) + 18 + LARGE_SIZE, \
            (len(download.data), download.length)
        body = bytes(download.data[len(header):])
        assert t.decipher(body[:4096], "tarimuso") == bytes(4096 - 18)
        assert body[18:] == body[18:19] * LARGE_SIZE
        host.close()
    finally:
        if download is not None:
            download.close()
        host.kill()


def test_a_stalled_request_and_an_unread_download_are_cut_at_their_deadlines():
    host = Host(shares)
    stalled = unread = None
    try:
        # Part of a request, then nothing more; and the large file asked for with a small receive
        # buffer and never read. Each from an address of its own.
        stalled = connect(host.port, "127.0.0.2")
        stalled.sendall(b"GET /web/ HTTP/1.1\r\nHost: x")
        began = time.monotonic()
        unread = Download(host.port, large_file(host), "127.0.0.3", receive_buffer=4096)
        stalled_end = cut = None
        got = b""
        stalled.settimeout(0.2)
        while time.monotonic() < began + 80 and (stalled_end is None or cut is None):
            if stalled_end is None:
                try:
                    chunk = stalled.recv(65536)
                except socket.timeout:
                    chunk = None
                except ConnectionResetError:
                    chunk = b""
                if chunk:
                    got += chunk
                elif chunk is not None:
                    stalled_end = time.monotonic()
            else:
                time.sleep(0.2)
            # The unread one's client cannot see the end: the server's end of it tells.
            if cut is None and not server_holds(unread.ends):
                cut = time.monotonic()
        after = None if stalled_end is None else round(stalled_end - began, 1)
        assert after is not None and 8 <= after <= 25 and got == b"", (after, got[:80])
        after = None if cut is None else round(cut - unread.asked, 1)
        assert after is not None and 25 <= after <= 70, after
        # What the buffers held comes, then the end, short of the whole answer.
        drain([unread], 30)
        assert unread.cut_short(), (len(unread.data), unread.length, unread.closed)
        # The server served on meanwhile.
        web_page(host.port)
        log = t.today_log(host.folder, "access").decode("cp932")
        assert log.count(SLOW_REQUEST % "127.0.0.2") == 1 and log.count(SEND_STALLED % "127.0.0.3") == 1, log
        host.close()
    finally:
        for s in (stalled, unread):
            if s is not None:
                s.close()
        host.kill()


def test_forty_connections_from_one_address_eight_are_served_and_the_others_closed():
    host = Host(shares)
    crowd = []
    try:
        # Opened all at once, each sending the head of a request at once: the 8 that are taken have
        # begun requests and never give way, however long the server takes to go through the others,
        # which are closed without a byte.
        crowd = connect_all(host.port, "127.0.0.2", 40)
        requests = [command_request("ls\t/\r\n") for _ in crowd]
        for s, request in zip(crowd, requests):
            s.setblocking(True)
            s.sendall(request[:20])
        ended = {}
        deadline = time.monotonic() + 8
        while len(ended) < 32 and time.monotonic() < deadline:
            open_ones = [s for s in crowd if s not in ended]
            ready, _, _ = select.select(open_ones, [], [], max(0.0, deadline - time.monotonic()))
            for s in ready:
                try:
                    ended[s] = s.recv(65536)
                except ConnectionResetError:
                    ended[s] = b""
        assert len(ended) == 32 and not any(ended.values()), [data[:80] for data in ended.values()]
        # Each of the 8 is answered (none was closed), and another address beside them.
        for s, request in zip(crowd, requests):
            if s not in ended:
                s.settimeout(30)
                s.sendall(request[20:])
                answer = command_answer(s)
                assert answer is not None and answer.startswith(b"docs\t<DIR>"), answer
        with socket.create_connection(("127.0.0.1", host.port), timeout=30, source_address=("127.0.0.3", 0)) as other:
            root_listing(host.port, connection=other)
        for s in crowd:
            s.close()
        host.stop()
        # One line for the address, and at the stop the count of those left out: 32 refusals in all.
        refusals = TOO_MANY.findall(t.today_log(host.folder, "access").decode("cp932"))
        assert all(address == "127.0.0.2" for address, _ in refusals), refusals
        assert 1 <= len(refusals) <= 2 and refusals[0][1] == "", refusals
        assert sum(int(left_out) if left_out else 1 for _, left_out in refusals) == 32, refusals
    finally:
        for s in crowd:
            s.close()
        host.kill()


def test_quit_ends_running_downloads_at_once():
    host = Host(shares)
    downloads = []
    try:
        large = large_file(host)
        downloads = [Download(host.port, large) for _ in range(4)]
        # Each read slowly until all four run at once.
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and not all(len(d.data) >= 1 << 20 for d in downloads):
            for d in downloads:
                d.read(65536, 0.05)
        assert all(len(d.data) >= 1 << 20 and d.closed is None and server_holds(d.ends) for d in downloads), \
            [(len(d.data), d.closed) for d in downloads]

        printed = []

        def note_lines():
            for line in host.process.stdout:
                printed.append((time.monotonic(), line.strip()))

        listener = threading.Thread(target=note_lines, daemon=True)
        listener.start()
        asked = time.monotonic()
        host.process.stdin.write(b"quit\n")
        host.process.stdin.flush()
        # No one reads: the server must let go of each connection itself.
        let_go = {}
        while len(let_go) < len(downloads) and time.monotonic() < asked + 10:
            for d in downloads:
                if d not in let_go and not server_holds(d.ends):
                    let_go[d] = round(time.monotonic() - asked, 2)
            time.sleep(0.02)
        assert len(let_go) == 4 and max(let_go.values()) <= STOPPED_WITHIN, list(let_go.values())
        # What the buffers held comes, then the end, short of the whole answer.
        drain(downloads, 30)
        assert all(d.cut_short() for d in downloads), [(len(d.data), d.length, d.closed) for d in downloads]
        assert host.process.wait(timeout=60) == 0
        listener.join(timeout=10)
        stopped = [round(when - asked, 2) for when, line in printed if line == b"stopped"]
        assert stopped and stopped[0] <= STOPPED_WITHIN, (stopped, printed)
        # The port is free: a listener of this machine can take it.
        with socket.socket() as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind(("127.0.0.1", host.port))
            s.listen(1)
    finally:
        for d in downloads:
            d.close()
        host.kill()


t.run_tests(globals())
