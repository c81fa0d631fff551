"""A relay between a client and the server, as someone on the path between them would sit: it forwards
each connection on a thread of its own (a browser opens several, and one in advance that may stay idle),
keeps every request and the server's whole answer to it, and can hand the client something else in place
of that answer (a captured answer to another request, a changed byte, an answer cut short)."""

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


class Relay:
    """Listens on a free port of 127.0.0.1 and forwards to target_port. exchanges lists (request, answer)
    as they passed the relay; hand_over(request, answer) chooses what the client gets instead of the
    answer (by default the answer itself). Each connection is closed after its answer, and its answer says
    so (Connection: close), lest a browser send a further request on it."""

    def __init__(self, target_port):
        self.target_port = target_port
        self.exchanges = []
        self.hand_over = None
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.one, args=(client,), daemon=True).start()

    def one(self, client):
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

    def close(self):
        self.listener.close()


def replay(port, request):
    """Sends a captured request to the server again as it was: the server's whole answer."""
    with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
        s.sendall(request)
        return read_message(s)
