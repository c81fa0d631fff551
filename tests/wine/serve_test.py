"""The Windows build's server under Wine serves the page, the descriptor, the archive and the page at
/web/ byte for byte to a client on the host, writes the access log beside the executable, and goes on
serving when a connection is reset before it is accepted.
Usage: serve_test.py SORVANE_TESTHOST WEB_DIR (where the build put the page at /web/)"""

import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import sorvane_test as t  # noqa: E402

EXE = sys.argv[1]
WEB_DIR = sys.argv[2]


def web_page_answer():
    with open(os.path.join(WEB_DIR, "web.html"), "rb") as f:
        page = f.read()
    with open(os.path.join(WEB_DIR, "web.policy"), "rb") as f:
        policy = f.read()
    return (b"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: %d\r\n"
            b"Cache-Control: no-cache\r\nX-Content-Type-Options: nosniff\r\nContent-Security-Policy: %s\r\n"
            b"Referrer-Policy: no-referrer\r\nConnection: close\r\n\r\n" % (len(page), policy) + page)


def start_host(folder, port):
    exe = os.path.join(folder, os.path.basename(EXE))
    shutil.copy(EXE, exe)
    process = subprocess.Popen(["wine", exe, str(port)], cwd=folder, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    t.wait_for_port(port, 90, process)
    return process


def test_serves_the_package_byte_for_byte():
    folder = tempfile.mkdtemp(prefix="sorvane-wine-")
    port = t.free_port()
    process = start_host(folder, port)
    try:
        answer, closed = t.exchange(port, b"GET /download.html HTTP/1.1\r\nHost: x\r\n\r\n")
        assert answer == t.PAGE_HEADER + t.resource("download.html") and closed
        assert len(t.resource("download.html")) == 250

        expected = t.descriptor_answer()
        answer, _ = t.exchange(port, b"GET /Sorvane.jam HTTP/1.1\r\n\r\n", len(expected))
        assert answer == expected

        expected = t.archive_piece(1024, 2047)
        answer, _ = t.exchange(port, b"GET /Sorvane.jar HTTP/1.1\r\nRange: bytes=1024-2047\r\n\r\n", len(expected))
        assert answer == expected

        expected = t.archive_whole()
        answer, _ = t.exchange(port, b"GET /Sorvane.jar HTTP/1.1\r\n\r\n", len(expected))
        assert answer == expected

        answer, closed = t.exchange(port, b"HEAD /download.html HTTP/1.1\r\n\r\n")
        assert answer == t.BAD_REQUEST and closed

        answer, closed = t.exchange(port, b"GET /web/ HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port)
        assert answer == web_page_answer() and closed
        # The machine's own name is ours; another name, and a command from a page of another site, are not.
        own = socket.gethostname().split(".")[0].upper().encode()
        answer, closed = t.exchange(port, b"GET /web/ HTTP/1.1\r\nHost: %s.local:%d\r\n\r\n" % (own, port))
        assert answer == web_page_answer() and closed
        answer, closed = t.exchange(port, b"GET /web/ HTTP/1.1\r\nHost: rebind.test:%d\r\n\r\n" % port)
        assert answer == b"HTTP/1.1 421 Misdirected Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
        answer, closed = t.exchange(port, b"POST /sealed.cgi HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nOrigin: http://evil.test"
                                    b"\r\nContent-Length: 2\r\n\r\nxx" % port)
        assert answer == b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n" and closed
    finally:
        out, _ = process.communicate(b"quit\n", timeout=60)
    assert process.returncode == 0
    # The events in the hosts' words, in CP932 as the string table gives them to the ANSI calls.
    assert ("サーバ起動: IP:127.0.0.1 , port:%d" % port).encode("cp932") in out, out
    assert "サーバ停止: サーバ停止しました。".encode("cp932") in out, out
    log = t.today_log(folder, "access")
    assert b"[INVALID REQ]    HEAD /download.html HTTP/1.1     \r\n" in log, log
    assert b"[DOWNLOAD APP]   GET /Sorvane.jar HTTP/1.1  Range: bytes=1024-2047     \r\n" in log, log
    assert b"[WEB CLIENT]     GET /web/ HTTP/1.1 \r\n" in log, log
    assert ("[WRONG HOST]     接続元 = 127.0.0.1 (Host: rebind.test:%d) \r\n" % port).encode("cp932") in log, log
    assert "[CROSS SITE]     接続元 = 127.0.0.1 (Origin: http://evil.test) \r\n".encode("cp932") in log, log
    shutil.rmtree(folder, ignore_errors=True)


def test_a_connection_reset_before_it_is_accepted_does_not_stop_the_server():
    folder = tempfile.mkdtemp(prefix="sorvane-wine-reset-")
    port = t.free_port()
    process = start_host(folder, port)
    try:
        for _ in range(3):
            # The server is held in the middle of a request, so that the next connection waits in the
            # backlog; it is then reset (an abortive close) before the server can take it.
            with socket.create_connection(("127.0.0.1", port), timeout=30) as busy:
                busy.sendall(b"GET /Sorvane.jam HTTP/1.1\r\n")
                time.sleep(0.5)
                reset = socket.create_connection(("127.0.0.1", port), timeout=30)
                reset.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                reset.close()
                busy.sendall(b"\r\n")
                expected = t.descriptor_answer()
                answer, _ = t.receive(busy, len(expected))
                assert answer == expected
            # The next request is answered: the accept loop went on.
            answer, closed = t.exchange(port, b"GET /download.html HTTP/1.1\r\n\r\n")
            assert answer == t.PAGE_HEADER + t.resource("download.html") and closed
    finally:
        out, _ = process.communicate(b"quit\n", timeout=60)
    assert process.returncode == 0
    # One stop, the one that quit asked for.
    assert out.count(b"event 2:") == 1, out
    shutil.rmtree(folder, ignore_errors=True)


def test_a_port_in_use_and_an_address_not_here_say_so():
    folder = tempfile.mkdtemp(prefix="sorvane-wine-")
    exe = os.path.join(folder, os.path.basename(EXE))
    shutil.copy(EXE, exe)
    with socket.socket() as holder:
        holder.bind(("127.0.0.1", 0))
        holder.listen(1)
        port = holder.getsockname()[1]
        cases = (("127.0.0.1", "IP:127.0.0.1 , port:%d は他のプログラムが使っています。"
                               "設定で別のポート番号を選んでください。" % port),
                 ("192.0.2.1", "IP:192.0.2.1 , port:%d のIPアドレスはこのPCのものではありません。"
                               "設定でこのPCのIPアドレスを選んでください。" % port))
        for address, text in cases:
            process = subprocess.Popen(["wine", exe, str(port), "-", address], cwd=folder, stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            out, _ = process.communicate(b"quit\n", timeout=90)
            assert ("event 1: サーバ起動失敗: " + text).encode("cp932") in out, out.decode("cp932", "replace")
    shutil.rmtree(folder, ignore_errors=True)


t.run_tests(globals())
