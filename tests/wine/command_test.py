"""Commands posted to /ftp.cgi of the Windows build's server under Wine, with a config.ini that publishes
folders by their Windows paths: shares whose CP932 names hold the byte 0x5C ("ソフト", "表計算"), a file
beyond 2 GiB, hostile paths in Windows' own forms, and the root of a drive as a share. Then several
connections at once through Windows' sockets (non-blocking, waited for with select): a slow download
holds up no other client, a stalled request and an unread download are cut at their deadlines, one
address gets 8 connections of 40, and quit ends running downloads at once.
Usage: command_test.py SORVANE_TESTHOST"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import sorvane_test as t  # noqa: E402
from peers import (SEND_STALLED, SLOW_REQUEST, Download, check_refusals, connect, connect_all,  # noqa: E402
                   drain, let_go, read_each_until, reading_slowly, root_listing, tcp_entries, web_page)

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


def large_file(host):
    """The large file in the share "docs"; gives its Windows path."""
    path = os.path.join(host.docs, "large.bin")
    with open(path, "wb") as f:
        f.truncate(LARGE_SIZE)
    return windows(path)


def get(port, path, source="127.0.0.1", receive_buffer=None):
    """A legacy get of the file on a connection of its own."""
    return Download(connect(port, source, receive_buffer, within=30), path)


def server_holds(peer):
    """Whether the server's end of the peer's connection is still established: one that the server has shut
    down or closed is not (it may linger until the data in its buffers has gone, which a slow reader delays)."""
    entries = tcp_entries(peer.ends)
    return bool(entries) and entries[0][3] == "01"


def test_a_slow_download_holds_up_no_other_client():
    host = Host(shares)
    download = None
    try:
        download = get(host.port, large_file(host))
        download.read_until(1 << 20, 30)
        assert download.received >= 1 << 20 and download.closed is None, (download.received, download.closed)
        # The download is read slowly (64 KiB every 50 ms) while another client asks, over and over.
        took = []
        with reading_slowly(download):
            for _ in range(5):
                for ask in (web_page, root_listing):
                    before = time.monotonic()
                    wrong = ask(host.port, timeout=30)
                    took.append(round(time.monotonic() - before, 2))
                    assert wrong is None, wrong
        assert max(took) <= AT_ONCE, took
        assert download.closed is None and download.received < download.length, (download.received, download.length)
        # The rest as fast as it comes: the answer is whole and right (the envelope of zeros).
        download.read_until(download.length, 120)
        header = t.COMMAND_HEADER + b"%d\r\n\r\n" % (18 + LARGE_SIZE)
        assert bytes(download.got[:len(header)]) == header, bytes(download.got[:200])
        assert download.received == download.length == len(header) + 18 + LARGE_SIZE, \
            (download.received, download.length)
        body = bytes(download.got[len(header):])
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
        stalled = connect(host.port, "127.0.0.2", within=30)
        stalled.send(b"GET /web/ HTTP/1.1\r\nHost: x")
        began = time.monotonic()
        unread = get(host.port, large_file(host), "127.0.0.3", receive_buffer=4096)
        cut = None
        while time.monotonic() < began + 80 and (stalled.closed is None or cut is None):
            if stalled.closed is None:
                stalled.read(65536, 0.2)
            else:
                time.sleep(0.2)
            # The unread one's client cannot see the end: the server's end of it tells.
            if cut is None and not server_holds(unread):
                cut = time.monotonic()
        after = None if stalled.closed is None else round(stalled.closed - began, 1)
        assert after is not None and 8 <= after <= 25 and stalled.got == b"", (after, bytes(stalled.got[:80]))
        after = None if cut is None else round(cut - unread.first_byte, 1)
        assert after is not None and 25 <= after <= 70, after
        # What the buffers held comes, then the end, short of the whole answer.
        drain([unread], 30)
        assert unread.cut_short(), (unread.received, unread.length, unread.closed)
        # The server served on meanwhile.
        wrong = web_page(host.port, timeout=30)
        assert wrong is None, wrong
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
        crowd = connect_all(host.port, ["127.0.0.2"] * 40)
        assert None not in crowd, "%d of 40 connections not taken" % crowd.count(None)
        requests = [t.command_request("ls\t/\r\n") for _ in crowd]
        for peer, request in zip(crowd, requests):
            peer.send(request[:20])
        drain(crowd, 8, closes=32)
        ended = [p for p in crowd if p.closed is not None]
        assert len(ended) == 32 and not any(p.got for p in crowd), \
            (len(ended), [bytes(p.got[:80]) for p in crowd if p.got])
        # Each of the 8 is answered (none was closed), and another address beside them.
        for peer, request in zip(crowd, requests):
            if peer.closed is None:
                peer.sock.settimeout(30)
                peer.sock.sendall(request[20:])
                answer = t.command_answer(peer.sock)
                assert answer is not None and answer.startswith(b"docs\t<DIR>"), answer
        with socket.create_connection(("127.0.0.1", host.port), timeout=30, source_address=("127.0.0.3", 0)) as other:
            wrong = root_listing(host.port, connection=other, timeout=30)
            assert wrong is None, wrong
        for peer in crowd:
            peer.close()
        host.stop()
        # One line for the address, and at the stop the count of those left out: 32 refusals in all.
        check_refusals(t.today_log(host.folder, "access").decode("cp932"), "127.0.0.2", 32)
    finally:
        for peer in crowd:
            if peer is not None:
                peer.close()
        host.kill()


def test_quit_ends_running_downloads_at_once():
    host = Host(shares)
    downloads = []
    try:
        large = large_file(host)
        downloads = [get(host.port, large) for _ in range(4)]
        # Each read slowly until all four run at once.
        read_each_until(downloads, 1 << 20, 30)
        assert all(d.received >= 1 << 20 and d.closed is None and server_holds(d) for d in downloads), \
            [(d.received, d.closed) for d in downloads]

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
        after = [round(seconds, 2) for seconds in let_go(downloads, server_holds, asked, 10).values()]
        assert len(after) == 4 and max(after) <= STOPPED_WITHIN, after
        # What the buffers held comes, then the end, short of the whole answer.
        drain(downloads, 30)
        assert all(d.cut_short() for d in downloads), [(d.received, d.length, d.closed) for d in downloads]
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
