"""The POSIX console host from outside: it serves the package, writes its logs beside itself, runs as a
single instance, and answers the options and signals that stand in for the tray menu."""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import sorvane_test as t  # noqa: E402

BINARY = sys.argv[1]


class Host:
    """A copy of the binary in a folder of its own, with its own config.ini and instance lock."""

    def __init__(self, port):
        self.folder = tempfile.mkdtemp(prefix="sorvane-host-")
        self.binary = os.path.join(self.folder, "sorvane")
        shutil.copy(BINARY, self.binary)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.folder, LANG="C.UTF-8")
        self.port = port
        t.write_config(self.folder, port=port)
        self.process = None

    def start(self, *args):
        self.process = subprocess.Popen([self.binary, *args], cwd=self.folder, env=self.env,
                                        stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
        return self.process

    def run(self, *args):
        return subprocess.run([self.binary, *args], cwd=self.folder, env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=30)

    def finish(self, sig=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(sig)
        _, err = self.process.communicate(timeout=30)
        return self.process.returncode, err.decode("utf-8", "replace")

    def cleanup(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


def test_serves_the_page_and_logs_a_refused_request():
    host = Host(t.free_port())
    try:
        host.start()
        t.wait_for_port(host.port, 30, host.process)
        answer, closed = t.exchange(host.port, b"GET /download.html HTTP/1.1\r\n\r\n")
        assert answer == t.PAGE_HEADER + t.resource("download.html") and closed
        answer, closed = t.exchange(host.port, b"GET /secret HTTP/1.1\r\nHost: x\r\n\r\n")
        assert answer == t.BAD_REQUEST and closed
        code, err = host.finish()
        assert code == 0, err
        assert "サーバ起動: IP:127.0.0.1 , port:%d" % host.port in err, err
        assert "サーバ停止: サーバ停止しました。" in err, err
        log = t.today_log(host.folder, "access")
        assert b": [INVALID REQ]    GET /secret HTTP/1.1  Host: x     \r\n" in log, log
        assert b": [SERVER START]   IP:127.0.0.1 , port:%d \r\n" % host.port in log, log
        # Without DEBUG nothing reaches the trace log.
        assert t.today_log(host.folder, "log") == b""
    finally:
        host.cleanup()


def test_debug_turns_the_trace_log_on():
    host = Host(t.free_port())
    try:
        host.start("DEBUG")
        t.wait_for_port(host.port, 30, host.process)
        code, _ = host.finish(signal.SIGINT)
        assert code == 0
        trace = t.today_log(host.folder, "log")
        assert "強制トレースフラグ設定".encode("cp932") in trace, trace[:400]
        assert b"Server_StartServer" in trace
    finally:
        host.cleanup()


def test_start_names_what_keeps_the_shares_from_being_seen():
    cases = (
        ((), ["公開フォルダがないため"]),
        (("/nonexistent/share",), ["公開フォルダ「/nonexistent/share」が見つからないか"]),
        # A folder typed in UTF-8 (what a Linux editor saves) where CP932 is meant: named as it is written.
        (("UTF8",), ["公開フォルダ「%s」が見つかりません。名前が UTF-8 で書かれているようです"]),
        (("HERE",), []),
    )
    for folders, expected in cases:
        host = Host(t.free_port())
        try:
            utf8 = os.path.join(host.folder, "ソフト")
            os.makedirs(utf8)
            named = [utf8 if f == "UTF8" else host.folder if f == "HERE" else f for f in folders]
            t.write_config(host.folder, port=host.port)
            config = os.path.join(host.folder, "config.ini")
            with open(config, "rb") as f:
                text = f.read()
            with open(config, "wb") as f:
                f.write(text.replace(b"SHARED_FOLDERS=", b"SHARED_FOLDERS=" + "\t".join(named).encode("utf-8")))
            host.start()
            t.wait_for_port(host.port, 30, host.process)
            _, err = host.finish()
            for line in expected:
                assert (line % utf8 if "%s" in line else line) in err, (folders, err)
            if not expected:
                assert "公開フォルダ" not in err, err
        finally:
            host.cleanup()


def test_single_instance_and_quit_from_a_second_process():
    host = Host(t.free_port())
    try:
        host.start()
        t.wait_for_port(host.port, 30, host.process)
        second = host.run()
        assert second.returncode == 0
        # It says so, with the running one's process id, and how to end it.
        said = second.stderr.decode("utf-8")
        assert "すでに起動しています (プロセス %d)" % host.process.pid in said and "QuitApplication" in said, said
        answer, _ = t.exchange(host.port, b"GET /download.html HTTP/1.1\r\n\r\n")
        assert answer.startswith(b"HTTP/1.1 200 OK"), "the first instance was disturbed"
        quit_run = host.run("QuitApplication")
        assert quit_run.returncode == 0
        code, _ = host.finish()
        assert code == 0
        t.wait_for_closed_port(host.port)
        # With no instance running, the option does nothing and ends with 0.
        assert host.run("QuitApplication").returncode == 0
    finally:
        host.cleanup()


def test_a_port_in_use_shows_the_failure_and_a_restart_recovers():
    port = t.free_port()
    blocker = socket.socket()
    blocker.bind(("127.0.0.1", port))
    blocker.listen(1)
    host = Host(port)
    try:
        host.start()
        # The failure notice arrives on standard error; the host keeps running with the server stopped.
        line = host.process.stderr.readline().decode("utf-8", "replace")
        assert line == ("サーバ起動失敗: IP:127.0.0.1 , port:%d は他のプログラムが使っています。"
                        "設定で別のポート番号を選んでください。\n" % port), line
        assert host.process.poll() is None
        blocker.close()
        host.process.send_signal(signal.SIGHUP)
        t.wait_for_port(port, 30, host.process)
        answer, _ = t.exchange(port, b"GET /download.html HTTP/1.1\r\n\r\n")
        assert answer == t.PAGE_HEADER + t.resource("download.html")
        code, _ = host.finish()
        assert code == 0
    finally:
        blocker.close()
        host.cleanup()


def test_an_address_that_is_not_this_machines_is_told():
    port = t.free_port()
    host = Host(port)
    try:
        t.write_config(host.folder, port=port, address="192.0.2.1")
        host.start()
        line = host.process.stderr.readline().decode("utf-8", "replace")
        assert line == ("サーバ起動失敗: IP:192.0.2.1 , port:%d のIPアドレスはこのPCのものではありません。"
                        "設定でこのPCのIPアドレスを選んでください。\n" % port), line
        code, _ = host.finish()
        assert code == 0
    finally:
        host.cleanup()


def test_options_help_version_and_unknown():
    host = Host(t.free_port())
    try:
        for args in (["--help"], ["-h"], ["DEBUG", "--help"]):
            result = host.run(*args)
            out = result.stdout.decode("utf-8")
            assert result.returncode == 0 and out.startswith("使い方: sorvane "), (args, out)
            assert "--version" in out and result.stderr == b"", out
        result = host.run("--version")
        assert result.returncode == 0
        assert re.fullmatch(rb"Sorvane \d+\.\d+\.\d+\.\d+\n", result.stdout), result.stdout
        result = host.run("--port", "80")
        err = result.stderr.decode("utf-8")
        assert result.returncode == 2 and err.startswith("sorvane: 不明なオプションです: --port\n使い方: "), err
        # None of them started a server.
        assert b"[SERVER START]" not in t.today_log(host.folder, "access")
    finally:
        host.cleanup()


def test_a_port_the_loader_refuses_stops_restart_and_start():
    import pty
    host = Host(t.free_port())
    controller, terminal = pty.openpty()
    try:
        host.process = subprocess.Popen([host.binary], cwd=host.folder, env=host.env, stdin=terminal,
                                        stderr=subprocess.PIPE)
        os.close(terminal)
        t.wait_for_port(host.port, 30, host.process)
        t.write_config(host.folder, port=70000)
        # The restart stops the server, cannot reload and says why; the start then refuses the record's
        # port instead of listening on 70000 - 65536 = 4464.
        os.write(controller, b"restart\n")
        t.wait_for_closed_port(host.port)
        os.write(controller, b"start\nquit\n")
        _, err = host.process.communicate(timeout=30)
        err = err.decode("utf-8", "replace")
        assert host.process.returncode == 0, err
        assert ("サーバ起動失敗: 設定ファイルを読み込めませんでした。[SERVER_SETTING] の PORT_NUMBER_FOR_ACCEPT=70000 "
                "は使えません。0～65535の数を書いてください。\n" in err), err
        assert ("サーバ起動失敗: サーバを起動できませんでした。(設定値が不正です(IP:127.0.0.1 , port:70000))\n"
                in err), err
        assert "port:4464" not in err and err.count("サーバ起動:") == 1, err
    finally:
        os.close(controller)
        host.cleanup()


def test_terminal_lines_do_what_the_tray_menu_does():
    import pty
    host = Host(t.free_port())
    controller, terminal = pty.openpty()
    try:
        host.process = subprocess.Popen([host.binary], cwd=host.folder, env=host.env, stdin=terminal,
                                        stderr=subprocess.PIPE)
        os.close(terminal)
        t.wait_for_port(host.port, 30, host.process)
        os.write(controller, b"stop\n")
        t.wait_for_closed_port(host.port)
        os.write(controller, b"start\n")
        t.wait_for_port(host.port, 30, host.process)
        new_port = t.free_port()
        t.write_config(host.folder, port=new_port)
        os.write(controller, b"restart\n")
        t.wait_for_port(new_port, 30, host.process)
        t.wait_for_closed_port(host.port)
        os.write(controller, b"help\nquit\n")
        _, err = host.process.communicate(timeout=30)
        err = err.decode("utf-8", "replace")
        assert host.process.returncode == 0
        assert "コマンド一覧: start: サーバ起動 / stop: サーバ停止" in err, err
    finally:
        os.close(controller)
        host.cleanup()


def ipv4_addresses():
    """This machine's IPv4 addresses, as the interfaces give them."""
    import fcntl
    import struct
    found = []
    for _, name in socket.if_nameindex():
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            try:
                packed = fcntl.ioctl(s.fileno(), 0x8915, struct.pack("256s", name[:15].encode()))  # SIOCGIFADDR
            except OSError:
                continue
        found.append(socket.inet_ntoa(packed[20:24]))
    return found


def qr_modules(lines):
    """The modules (True for dark) of the QR code that the first lines draw, two columns a module."""
    import re
    rows = []
    for line in lines:
        cells = re.findall(r"\x1b\[(40|47)m  ", line)
        if not cells:
            break
        rows.append([cell == "40" for cell in cells])
    return rows


def finder_at(modules, top, left):
    """Whether a QR finder pattern (7 x 7: dark ring, light ring, dark 3 x 3) sits there."""
    for y in range(7):
        for x in range(7):
            ring = max(abs(y - 3), abs(x - 3))
            if modules[top + y][left + x] != (ring != 2):
                return False
    return True


def test_prints_the_page_address_with_a_qr_code_on_a_terminal():
    import pty
    host = Host(t.free_port())
    try:
        # Standard output that is no terminal: the address of the configured 127.0.0.1 and the note that
        # only this PC reaches it, nothing drawn.
        process = subprocess.Popen([host.binary], cwd=host.folder, env=host.env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        t.wait_for_port(host.port, 30, process)
        process.send_signal(signal.SIGTERM)
        out, _ = process.communicate(timeout=30)
        out = out.decode("utf-8")
        # The pairing address: the page with the access key in its fragment.
        with open(os.path.join(host.folder, "access.key")) as f:
            key = f.read().strip()
        assert out.startswith("スマートフォンのブラウザで開くアドレス: http://127.0.0.1:%d/web/#k=%s\n  (127.0.0.1 はこの PC からしか"
                              % (host.port, key)), out
        assert "\x1b" not in out, out

        # 0.0.0.0 on a terminal: one address for each IPv4 address of the machine, with a QR code of each
        # that a phone can reach.
        t.write_config(host.folder, port=host.port, address="0.0.0.0")
        controller, terminal = pty.openpty()
        process = subprocess.Popen([host.binary], cwd=host.folder, env=host.env, stdin=subprocess.DEVNULL,
                                   stdout=terminal, stderr=subprocess.PIPE)
        os.close(terminal)
        t.wait_for_port(host.port, 30, process)
        process.send_signal(signal.SIGTERM)
        process.communicate(timeout=30)
        out = b""
        while True:
            try:
                chunk = os.read(controller, 65536)
            except OSError:
                break
            if not chunk:
                break
            out += chunk
        os.close(controller)
        lines = out.decode("utf-8").replace("\r\n", "\n").split("\n")
        addresses = ipv4_addresses()
        urls = [line.split(": ", 1)[1] for line in lines if line.startswith("スマートフォンのブラウザで開くアドレス: ")]
        assert sorted(urls) == sorted("http://%s:%d/web/#k=%s" % (a, host.port, key) for a in addresses), (urls, addresses)
        drawn = [a for a in addresses if not a.startswith("127.")]
        assert urls[:len(drawn)] == ["http://%s:%d/web/#k=%s" % (a, host.port, key) for a in drawn], urls
        if drawn:
            first = lines.index("スマートフォンのブラウザで開くアドレス: " + urls[0])
            modules = qr_modules(lines[first + 1:first + 1 + 200])
            side = len(modules)
            assert side >= 25 and all(len(row) == side for row in modules), [len(row) for row in modules]
            margin = 2
            width = side - 2 * margin
            assert not any(modules[0]) and not any(row[0] for row in modules), "a light margin"
            for top, left in ((margin, margin), (margin, margin + width - 7), (margin + width - 7, margin)):
                assert finder_at(modules, top, left), (top, left)
    finally:
        host.cleanup()


t.run_tests(globals())
