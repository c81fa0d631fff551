"""The running POSIX sorvane with many connections at once, over loopback: peers that stall, trickle or never
read are cut at their deadlines (and an idle one at its own) while an honest client is answered throughout;
the cap on connections from one address, with the idle connection that gives way under it; a reset in the
middle of a transfer and a thousand short connections that leave no thread or descriptor behind; and stop,
restart and quit that end running downloads at once.
Usage: concurrency_test.py SORVANE"""

import itertools
import os
import pty
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import sorvane_test as t  # noqa: E402
from peers import (IDLE_TIMEOUT, SEND_STALLED, SLOW_REQUEST, WEB_HEADER, WEB_REQUEST, Download,  # noqa: E402
                   check_refusals, connect, connect_all, drain, let_go, read_each_until, reading_slowly,
                   root_listing, tcp_entries, web_page)

BINARY = sys.argv[1]
# A file of zeros far larger than what the socket buffers of both ends hold, sparse so that it costs no disk.
BIG_SIZE = 64 << 20


class Server:
    """A copy of sorvane in a folder of its own that publishes "docs" with a big file; standard error kept in a
    file; standard input a terminal (self.console its other end) when asked."""

    def __init__(self, terminal=False):
        self.folder = tempfile.mkdtemp(prefix="sorvane-concurrency-")
        self.docs = os.path.join(self.folder, "docs")
        os.makedirs(self.docs)
        self.big = os.path.join(self.docs, "big.bin")
        with open(self.big, "wb") as f:
            f.truncate(BIG_SIZE)
        self.port = t.free_port()
        self.binary = os.path.join(self.folder, "sorvane")
        shutil.copy(BINARY, self.binary)
        t.write_config(self.folder, port=self.port, folders=(self.docs,))
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.folder, LANG="C.UTF-8")
        self.console = None
        stdin = subprocess.DEVNULL
        if terminal:
            self.console, stdin = pty.openpty()
        self.stderr = open(os.path.join(self.folder, "stderr.txt"), "wb")
        self.process = subprocess.Popen([self.binary], cwd=self.folder, env=self.env, stdin=stdin,
                                        stdout=subprocess.DEVNULL, stderr=self.stderr)
        if terminal:
            os.close(stdin)
        t.wait_for_port(self.port, 30, self.process)

    def run(self, *args):
        """The program run a second time beside the first, in the same folder."""
        return subprocess.run([self.binary, *args], cwd=self.folder, env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=30)

    def counts(self):
        """The process's threads and open descriptors."""
        return (len(os.listdir("/proc/%d/task" % self.process.pid)),
                len(os.listdir("/proc/%d/fd" % self.process.pid)))

    def idle_counts(self):
        """The threads and descriptors at rest, once a first request has been served (whatever is made on first
        use is there): the least of a second's readings."""
        answer, _ = t.exchange(self.port, WEB_REQUEST)
        assert answer.startswith(WEB_HEADER), answer[:200]
        readings = []
        for _ in range(6):
            time.sleep(0.2)
            readings.append(self.counts())
        return min(r[0] for r in readings), min(r[1] for r in readings)

    def settled_counts(self, idle, within=10.0):
        """The threads and descriptors once they are back at the idle ones, or the last reading after the time."""
        deadline = time.monotonic() + within
        while True:
            counts = self.counts()
            if (counts[0] <= idle[0] and counts[1] <= idle[1]) or time.monotonic() > deadline:
                return counts
            time.sleep(0.2)

    def holds(self, peer):
        """Whether the process still has a descriptor of its end of the peer's connection. An end that it has
        closed stays in the system without one until its last bytes are delivered, which a client that does not
        read never sees."""
        inodes = set()
        try:
            for name in os.listdir("/proc/%d/fd" % self.process.pid):
                try:
                    inodes.add(os.readlink("/proc/%d/fd/%s" % (self.process.pid, name)))
                except OSError:
                    pass
        except OSError:
            return False
        return any("socket:[%s]" % fields[9] in inodes for fields in tcp_entries(peer.ends))

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.console is not None:
            os.close(self.console)
        self.stderr.close()
        self.access = t.today_log(self.folder, "access").decode("cp932")
        shutil.rmtree(self.folder, ignore_errors=True)


def reset(connection):
    """Closes the client's end with a reset (no FIN, unread bytes dropped)."""
    connection.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    connection.close()


class HonestClient(threading.Thread):
    """GET /web/ and a legacy ls from 127.0.0.1, one after the other on connections of their own, over and
    over until stopped; notes each that failed or took longer than the bound."""

    BOUND = 2.0

    def __init__(self, port):
        super().__init__(daemon=True)
        self.port = port
        self.stopping = threading.Event()
        self.rounds = 0
        self.problems = []

    def run(self):
        started = time.monotonic()
        while not self.stopping.is_set():
            for ask in (web_page, root_listing):
                before = time.monotonic()
                wrong = ask(self.port)
                took = time.monotonic() - before
                if wrong is not None or took > self.BOUND:
                    self.problems.append("at %.1f s: %s after %.2f s" % (before - started, wrong or "answered", took))
            self.rounds += 1
            self.stopping.wait(0.5)

    def stop(self):
        self.stopping.set()
        if self.ident is not None:
            self.join(timeout=30)


def test_attackers_are_cut_at_their_deadlines_while_an_honest_client_is_served():
    server = Server()
    peers = []
    reader = None
    honest = HonestClient(server.port)
    problems = []
    try:
        idle = server.idle_counts()
        # Each kind of peer from an address of its own, all at once: 5 that send part of a request and stall,
        # 5 that trickle a byte every 2 s, 1 that announces a huge body and trickles it, 1 that sends nothing,
        # and 1 that asks for the big file with a small receive buffer and never reads.
        kinds = ["stalled"] * 5 + ["trickling"] * 5 + ["huge body", "silent", "never reading"]
        sources = {"stalled": "127.0.0.2", "trickling": "127.0.0.3", "huge body": "127.0.0.4", "silent": "127.0.0.5",
                   "never reading": "127.0.0.6"}
        peers = connect_all(server.port, [sources[kind] for kind in kinds[:-1]])
        reader = connect_all(server.port, [sources["never reading"]], receive_buffer=4096)[0]
        not_taken = [kind for kind, peer in zip(kinds, peers + [reader]) if peer is None]
        if not_taken:
            problems.append("connections that the server did not take: %s" % not_taken)
        trickles = {}
        for kind, peer in zip(kinds, peers):
            if peer is None:
                continue
            if kind == "stalled":
                peer.send(b"GET /web/ HTTP/1.1\r\nHost: x")
            elif kind == "trickling":
                trickles[peer] = itertools.chain(b"GET /web/ HTTP/1.1\r\nX-Slow: ", itertools.repeat(ord("x")))
            elif kind == "huge body":
                peer.send(b"POST /ftp.cgi HTTP/1.1\r\nContent-Length: 100000000\r\n\r\n")
                trickles[peer] = itertools.repeat(ord("x"))
        download = Download(reader, server.big) if reader is not None else None
        held = released = None
        honest.start()

        next_trickle = time.monotonic()
        deadline = time.monotonic() + 85
        while time.monotonic() < deadline:
            if any(p is not None and p.closed is None for p in peers):
                drain(peers, 0.1)
            else:
                time.sleep(0.1)
            now = time.monotonic()
            if now >= next_trickle:
                next_trickle = now + 2
                for peer, rest in trickles.items():
                    if peer.closed is None:
                        try:
                            peer.send(bytes([next(rest)]))
                        except OSError:
                            peer.closed = now
            if download is not None and released is None:
                if server.holds(download):
                    held = held or now
                elif held is not None:
                    released = now
            if all(p is None or p.closed is not None for p in peers) and (download is None or released is not None):
                break
        honest.stop()

        for kind, peer in zip(kinds, peers):
            if peer is None:
                continue
            start, window = (peer.opened, (55, 75)) if kind == "silent" else (peer.first_byte, (8, 20))
            after = None if peer.closed is None else peer.closed - start
            if after is None or not window[0] <= after <= window[1] or peer.got:
                problems.append("%s peer: closed after %s s (expected %d to %d s), got %r"
                                % (kind, after and round(after, 1), window[0], window[1], bytes(peer.got[:80])))
        if download is not None:
            after = None if released is None else released - download.first_byte
            if held is None or after is None or not 25 <= after <= 60:
                problems.append("never-reading peer: held from %s s, let go after %s s (expected 25 to 60 s)"
                                % (held and round(held - download.first_byte, 1), after and round(after, 1)))
            # What the buffers held comes, then the end, short of the whole answer.
            download.read_until(BIG_SIZE * 2, 10)
            if not download.cut_short():
                problems.append("never-reading peer: %d of %s bytes, closed: %s"
                                % (download.received, download.length, download.closed is not None))
        if honest.rounds < 10 or honest.problems:
            problems.append("honest client, %d rounds: %s" % (honest.rounds, honest.problems[:6]))
        for peer in peers + [download]:
            if peer is not None:
                peer.close()
        counts = server.settled_counts(idle)
        if counts[0] > idle[0] or counts[1] > idle[1]:
            problems.append("threads and descriptors %s, at rest %s" % (counts, idle))
    finally:
        honest.stop()
        for peer in peers + [reader]:
            if peer is not None:
                peer.close()
        server.close()
    access = server.access
    for line, count in ((SLOW_REQUEST % "127.0.0.2", 5), (SLOW_REQUEST % "127.0.0.3", 5),
                        (SLOW_REQUEST % "127.0.0.4", 1), (IDLE_TIMEOUT % "127.0.0.5", 1),
                        (SEND_STALLED % "127.0.0.6", 1)):
        if access.count(line) != count:
            problems.append("%d times in the access log, expected %d: %r" % (access.count(line), count, line))
    if "接続元 = 127.0.0.1 " in access:
        problems.append("the honest client in the access log: %r" % access)
    assert not problems, "\n".join(problems)


def test_one_address_is_capped_at_8_and_the_longest_idle_gives_way():
    server = Server()
    crowd = []
    try:
        # 40 connections in a fraction of a second, before any sends a byte: 8 are kept, the others closed
        # at once without a byte (none of the 8 has idled half a second yet).
        crowd = connect_all(server.port, ["127.0.0.2"] * 40)
        drain(crowd, 2)
        kept = [c for c in crowd if c is not None and c.closed is None]
        closed = [c for c in crowd if c is not None and c.closed is not None]
        summary = "kept %d, closed %d, not taken %d" % (len(kept), len(closed), crowd.count(None))
        assert len(kept) == 8 and len(closed) == 32, summary
        assert not any(c.got for c in crowd if c is not None), summary
        # Another address is served beside them.
        assert web_page(server.port, source="127.0.0.3") is None
        # Each of the 8 is answered when it asks, the first answered idling longest.
        for c in kept:
            assert root_listing(server.port, connection=c.sock) is None
            time.sleep(0.05)
        time.sleep(0.6)

        # A ninth: the longest-idle one gives way, the others stay.
        ninth = connect(server.port, "127.0.0.2")
        assert root_listing(server.port, connection=ninth.sock) is None
        drain(kept, 2)
        assert [c.closed is not None for c in kept] == [True] + [False] * 7
        assert kept[0].got == b""

        # With a request begun on each of the 8, a tenth is refused: a request is never cut to make room.
        busy = kept[1:] + [ninth]
        requests = [t.command_request("ls\t/\r\n") for _ in busy]
        for c, request in zip(busy, requests):
            c.send(request[:20])
        time.sleep(0.6)
        tenth = connect_all(server.port, ["127.0.0.2"])
        drain(tenth + busy, 2)
        assert tenth[0] is not None and tenth[0].closed is not None and tenth[0].got == b""
        assert not any(c.closed for c in busy)
        for c, request in zip(busy, requests):
            c.sock.sendall(request[20:])
        for c in busy:
            c.sock.settimeout(10)
            data, _ = t.receive(c.sock, len(b"HTTP/1.1 200 OK"))
            assert data.startswith(b"HTTP/1.1 200 OK"), data
        for c in busy + tenth:
            c.close()
    finally:
        for c in crowd:
            if c is not None:
                c.close()
        server.close()
    # One line for the address in the minute, and the count of the ones left out when the server stops: 32
    # refused in the crowd and the tenth.
    check_refusals(server.access, "127.0.0.2", 33)


def test_resets_and_a_thousand_short_connections_leave_nothing_behind():
    server = Server()
    downloads = []
    try:
        idle = server.idle_counts()
        # A download reset by its client when a part of it has come.
        first = Download(connect(server.port, "127.0.0.2"), server.big)
        downloads.append(first)
        first.read_until(1 << 20, 10)
        assert first.received >= 1 << 20 and first.closed is None, (first.received, first.closed)
        reset(first)
        assert web_page(server.port) is None

        # While a second one is read slowly, 1,000 short connections are answered in a row.
        second = Download(connect(server.port, "127.0.0.3"), server.big)
        downloads.append(second)
        second.read_until(1 << 20, 10)
        assert second.received >= 1 << 20 and second.closed is None, (second.received, second.closed)
        with reading_slowly(second):
            for number in range(1000):
                wrong = web_page(server.port)
                assert wrong is None, "connection %d: %s" % (number, wrong)
        assert second.closed is None and second.received < second.length, (second.received, second.length)
        reset(second)

        assert web_page(server.port) is None
        assert root_listing(server.port) is None
        counts = server.settled_counts(idle)
        assert counts[0] <= idle[0] and counts[1] <= idle[1], (counts, idle)
    finally:
        for download in downloads:
            download.close()
        server.close()


def ask_stop_on_the_console(server):
    os.write(server.console, b"stop\n")


def hang_up(server):
    server.process.send_signal(signal.SIGHUP)


def terminate(server):
    server.process.send_signal(signal.SIGTERM)


def quit_from_a_second_process(server):
    assert server.run("QuitApplication").returncode == 0


def ended(server):
    """The process ends with 0 and its port is free."""
    assert server.process.wait(timeout=10) == 0
    t.wait_for_closed_port(server.port, 10)


def stopped(server):
    """The port is free; the host still runs and quits when told."""
    t.wait_for_closed_port(server.port, 10)
    assert server.process.poll() is None
    os.write(server.console, b"quit\n")
    assert server.process.wait(timeout=10) == 0


def restarted(server):
    t.wait_for_port(server.port, 30, server.process)
    assert web_page(server.port) is None
    assert root_listing(server.port) is None


ENDINGS = [
    ("console stop", ask_stop_on_the_console, stopped),
    ("SIGHUP", hang_up, restarted),
    ("SIGTERM", terminate, ended),
    ("QuitApplication", quit_from_a_second_process, ended),
]


def test_stop_restart_and_quit_end_running_downloads_at_once():
    problems = []
    for name, end, check in ENDINGS:
        server = Server(terminal=name == "console stop")
        downloads = []
        try:
            # 4 downloads, each read slowly until all have begun.
            downloads = [Download(c, server.big) for c in connect_all(server.port, ["127.0.0.2"] * 4) if c is not None]
            read_each_until(downloads, 1 << 20, 10)
            running = [d for d in downloads if d.received >= 1 << 20 and d.closed is None]
            if len(running) < 4:
                problems.append("%s: %d of 4 downloads ran at once" % (name, len(running)))

            # No further reading: the server must let go of each connection itself.
            asked = time.monotonic()
            end(server)
            after = let_go(running, server.holds, asked, 5)
            late = [round(after[d], 2) if d in after else None for d in running if after.get(d, 99) > 2]
            if late:
                problems.append("%s: connections let go after %s s" % (name, late))
            # What the buffers held comes, then the end, short of the whole answer.
            for d in running:
                d.read_until(BIG_SIZE * 2, 10)
            if not all(d.cut_short() for d in running):
                problems.append("%s: answers not cut short: %s" % (name, [(d.received, d.length, d.closed is not None)
                                                                          for d in running]))
            check(server)
        except AssertionError as error:
            problems.append("%s: %r" % (name, error))
        finally:
            for d in downloads:
                d.close()
            server.close()
    assert not problems, "\n".join(problems)


t.run_tests(globals())
