"""Relays between a client and the server, as someone on the path between them would sit: each listens on
a free port of 127.0.0.1 and forwards every connection on threads of its own (a browser opens several, and
one in advance that may stay idle).
Relay reads whole messages: it keeps every request and the server's whole answer to it, and can hand the
client something else in place of that answer (a captured answer to another request, a changed byte, an
answer cut short).
Pump moves the bytes as they come, both ways: it can keep what the client sent, and a subclass can hold,
change or cut the server's answers on their way (answer())."""

import socket
import threading


def read_message(s, limit=1 << 31):
    """Reads one HTTP message with a Content-Length from the socket: its bytes, or what came before the
    peer closed (b"" when it closed without a word)."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            return data
        data += chunk
    head, _, _ = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    total = len(head) + 4 + min(length, limit)
    while len(data) < total:
        chunk = s.recv(min(1 << 20, total - len(data)))
        if not chunk:
            break
        data += chunk
    return data


class Listening:
    """Listens on a free port of 127.0.0.1 for connections to forward to target_port, each handed to
    connection() on a thread of its own; opened counts them."""

    def __init__(self, target_port):
        self.target_port = target_port
        self.opened = 0
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            self.opened += 1
            threading.Thread(target=self.connection, args=(client,), daemon=True).start()

    def connection(self, client):
        raise NotImplementedError

    def close(self):
        self.listener.close()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


class Relay(Listening):
    """Forwards to target_port. exchanges lists (request, answer) as they passed the relay;
    hand_over(request, answer) chooses what the client gets instead of the answer (by default the answer
    itself). Each connection is closed after its answer, and its answer says so (Connection: close), lest
    a browser send a further request on it."""

    def __init__(self, target_port):
        self.exchanges = []
        self.hand_over = None
        super().__init__(target_port)

    def connection(self, client):
        with client:
            try:
                self.relay(client)
            except OSError:
                pass

    def relay(self, client):
        client.settimeout(60)
        request = read_message(client)
        if not request:
            return
        with socket.create_connection(("127.0.0.1", self.target_port), timeout=60) as server:
            server.sendall(request)
            answer = read_message(server)
        self.exchanges.append((request, answer))
        hand_over = self.hand_over
        given = hand_over(request, answer) if hand_over is not None else answer
        client.sendall(given.replace(b"\r\n", b"\r\nConnection: close\r\n", 1))


class Pump(Listening):
    """Forwards to target_port byte for byte, each way on a thread of its own. With record, records keeps
    what the client sent, one bytearray a connection. A connection ends on both sides when either ends."""

    def __init__(self, target_port, record=False):
        self.record = record
        self.records = []
        self.lock = threading.Lock()
        super().__init__(target_port)

    def connection(self, client):
        try:
            server = socket.create_connection(("127.0.0.1", self.target_port))
        except OSError:  # the server has gone: so has the client's connection
            client.close()
            return
        record = None
        if self.record:
            record = bytearray()
            with self.lock:
                self.records.append(record)
        threading.Thread(target=self.pump, args=(client, server, record, None), daemon=True).start()
        threading.Thread(target=self.pump, args=(server, client, None, {}), daemon=True).start()

    def pump(self, source, sink, record, answer):
        """Moves source's bytes to sink; answer is None for what the client sends, else the state of the
        connection's answer, a dict for answer() to keep what it needs."""
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                if record is not None:
                    record += data
                if answer is None:
                    sink.sendall(data)
                elif not self.answer(data, sink, answer):
                    break
        except OSError:
            pass
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()

    def answer(self, data, sink, state):
        """Passes on the next bytes of an answer to sink; False ends the connection."""
        sink.sendall(data)
        return True

    def sent(self):
        """Everything the client sent, its connections one after the other."""
        with self.lock:
            return b"".join(bytes(record) for record in self.records)

    def requests(self):
        """Every request that the client sent: (header, body) pairs, the connections one after the other."""
        found = []
        with self.lock:
            streams = [bytes(record) for record in self.records]
        for stream in streams:
            while b"\r\n\r\n" in stream:
                header, _, rest = stream.partition(b"\r\n\r\n")
                length = 0
                for line in header.split(b"\r\n"):
                    if line.lower().startswith(b"content-length:"):
                        length = int(line.split(b":")[1])
                found.append((header + b"\r\n\r\n", rest[:length]))
                stream = rest[length:]
        return found


def replay(port, request):
    """Sends a captured request to the server again as it was: the server's whole answer."""
    with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
        s.sendall(request)
        return read_message(s)
