"""Several connections to a running server at once, for the tests of the POSIX build and of the Windows build
under Wine alike: connections opened together from chosen addresses, read as a test chooses; legacy downloads;
the server's end of a connection as this machine's /proc/net/tcp shows it; the page and the root listing asked
on connections of their own; the access log's lines of the deadlines and the caps."""

import contextlib
import re
import select
import socket
import struct
import threading
import time

import sorvane_test as t

WEB_REQUEST = b"GET /web/ HTTP/1.1\r\n\r\n"
WEB_HEADER = b"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
# The access log's lines of the deadlines and the caps, after the time stamp.
SLOW_REQUEST = "[SLOW REQUEST]   接続元 = %s (10 秒以内に要求が揃いませんでした) \r\n"
SEND_STALLED = "[SEND STALLED]   接続元 = %s (30 秒間送信が進みませんでした) \r\n"
IDLE_TIMEOUT = "[IDLE TIMEOUT]   接続元 = %s (60 秒間要求がありませんでした) \r\n"
TOO_MANY = re.compile(r"\[TOO MANY\]       接続元 = ([0-9.]+) \(同時接続の上限(?:: ほか (\d+) 件は記録を省略)?\) \r\n")


def check_refusals(log, address, refused):
    """The cap's lines in the access log: all of the address, the first one a line of its own, at most one
    more that counts the ones left out, and refused refusals in all."""
    refusals = TOO_MANY.findall(log)
    assert all(a == address for a, _ in refusals), refusals
    assert 1 <= len(refusals) <= 2 and refusals[0][1] == "", refusals
    assert sum(int(left_out) if left_out else 1 for _, left_out in refusals) == refused, refusals


def proc_endpoint(address):
    """An IPv4 address and port as /proc/net/tcp writes them."""
    return "%08X:%04X" % (struct.unpack("=I", socket.inet_aton(address[0]))[0], address[1])


def tcp_entries(ends):
    """The lines of /proc/net/tcp, split in fields, of the server's end of the connection with these ends
    (the server's and the client's, as proc_endpoint writes them): field 3 is its state ("01" established),
    field 9 its inode."""
    server_end, client_end = ends
    with open("/proc/net/tcp") as f:
        return [fields for fields in (line.split() for line in f.readlines()[1:])
                if fields[1] == server_end and fields[2] == client_end]


class Peer:
    """A client socket with the ends of its connection as /proc/net/tcp names them (server's, client's), and
    what it saw of the server: the bytes that came, and when the server closed (EOF or reset)."""

    def __init__(self, sock):
        self.sock = sock
        self.ends = proc_endpoint(sock.getpeername()), proc_endpoint(sock.getsockname())
        self.opened = time.monotonic()
        self.first_byte = None
        self.got = bytearray()
        self.closed = None

    def send(self, data):
        if self.first_byte is None:
            self.first_byte = time.monotonic()
        self.sock.sendall(data)

    def read(self, limit, timeout):
        """Reads up to limit bytes, waiting at most the timeout: keeps the bytes, or notes the close."""
        self.sock.settimeout(timeout)
        try:
            chunk = self.sock.recv(limit)
        except socket.timeout:
            return
        except ConnectionResetError:
            chunk = b""
        if chunk:
            self.got += chunk
        elif self.closed is None:
            self.closed = time.monotonic()

    def close(self):
        self.sock.close()


def connect_all(port, sources, receive_buffer=None, within=3.0):
    """Opens a connection from each source address, all at once (no waiting for one before the next). Gives a
    Peer for each, None for one whose handshake did not end within the time (a full listen queue drops it)."""
    pending = []
    for source in sources:
        s = socket.socket()
        if receive_buffer is not None:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        s.bind((source, 0))
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        pending.append(s)
    deadline = time.monotonic() + within
    waiting = set(pending)
    while waiting and time.monotonic() < deadline:
        _, ready, _ = select.select([], list(waiting), [], max(0.0, deadline - time.monotonic()))
        waiting.difference_update(ready)
    peers = []
    for s in pending:
        if s in waiting or s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
            s.close()
            peers.append(None)
        else:
            s.settimeout(10)
            peers.append(Peer(s))
    return peers


def connect(port, source="127.0.0.1", receive_buffer=None, within=3.0):
    """One connection from the source address; fails when its handshake does not end within the time."""
    peer = connect_all(port, [source], receive_buffer, within)[0]
    assert peer is not None, "no connection from %s to port %d within %s s" % (source, port, within)
    return peer


def drain(peers, within, closes=None):
    """Reads every open one of the peers (None ones left out) as fast as the bytes come, until the server
    has closed closes of them (each when None) or the time is over."""
    peers = [p for p in peers if p is not None]
    closes = len(peers) if closes is None else closes
    deadline = time.monotonic() + within
    while time.monotonic() < deadline:
        open_ones = [p for p in peers if p.closed is None]
        if len(peers) - len(open_ones) >= closes:
            return
        ready, _, _ = select.select([p.sock for p in open_ones], [], [], max(0.0, deadline - time.monotonic()))
        for p in open_ones:
            if p.sock in ready:
                p.read(1 << 20, 1)


class Download(Peer):
    """A legacy get of a file (from offset 0) on the peer's connection, read as the test chooses: got holds
    the answer as far as it came, length is the whole answer's once its header has come."""

    def __init__(self, peer, path):
        super().__init__(peer.sock)
        self.opened = peer.opened
        self.length = None
        self.send(t.command_request("get\t%s\t0\r\n" % path))

    @property
    def received(self):
        return len(self.got)

    def read(self, limit, timeout):
        super().read(limit, timeout)
        if self.length is None:
            header, found, _ = bytes(self.got[:512]).partition(b"\r\n\r\n")
            if found:
                assert header.startswith(t.COMMAND_HEADER), header
                self.length = len(header) + 4 + int(header[len(t.COMMAND_HEADER):])

    def read_until(self, amount, within):
        """Reads until the amount has come, the server closed, or the time is over."""
        deadline = time.monotonic() + within
        while self.received < amount and self.closed is None and time.monotonic() < deadline:
            self.read(1 << 20, max(0.01, deadline - time.monotonic()))

    def cut_short(self):
        """Whether the server closed before the answer's last byte."""
        return self.closed is not None and (self.length is None or self.received < self.length)


def read_each_until(downloads, amount, within):
    """Reads the downloads a little at a time, each until the amount has come or the time is over: they run
    at once."""
    deadline = time.monotonic() + within
    while time.monotonic() < deadline and not all(d.received >= amount for d in downloads):
        for d in downloads:
            if d.received < amount:
                d.read(65536, 0.05)


@contextlib.contextmanager
def reading_slowly(download):
    """Within the block the download is read slowly, 64 KiB every 50 ms, on a thread of its own."""
    stop = threading.Event()

    def read_slowly():
        while not stop.is_set() and download.closed is None:
            download.read(65536, 1)
            stop.wait(0.05)

    reader = threading.Thread(target=read_slowly, daemon=True)
    reader.start()
    try:
        yield
    finally:
        stop.set()
        reader.join(timeout=10)


def let_go(peers, holds, since, within):
    """Waits until the server holds none of the peers (holds(peer) says whether it still does) or the time
    is over; gives for each one let go the seconds after since."""
    seconds = {}
    while len(seconds) < len(peers) and time.monotonic() < since + within:
        for p in peers:
            if p not in seconds and not holds(p):
                seconds[p] = time.monotonic() - since
        time.sleep(0.02)
    return seconds


def web_page(port, source="127.0.0.1", timeout=5.0):
    """GET /web/ on a connection of its own: what is wrong with the answer, or None when it is whole."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout, source_address=(source, 0)) as s:
            s.sendall(WEB_REQUEST)
            answer, closed = t.receive(s, timeout=timeout)
    except OSError as error:
        return "GET /web/: %r" % error
    header, _, body = answer.partition(b"\r\n\r\n")
    if not header.startswith(WEB_HEADER) or not closed:
        return "GET /web/: %r (closed: %s)" % (answer[:80], closed)
    length = int(header[len(WEB_HEADER):].split(b"\r\n")[0])
    return None if len(body) == length else "GET /web/: %d of %d bytes" % (len(body), length)


def root_listing(port, connection=None, timeout=5.0):
    """A legacy ls of the root, on the given socket or a connection of its own: what is wrong with the
    answer, or None when it lists "docs"."""
    try:
        answer = t.post_command(port, "ls\t/\r\n", connection=connection, timeout=timeout)
    except (OSError, AssertionError) as error:
        return "ls: %r" % error
    return None if answer is not None and answer.startswith(b"docs\t<DIR>") else "ls: %r" % answer
