"""The POSIX console host and config.ini from outside: the default file on a first start, the server
started from the settings (or not), a restart (SIGHUP) that reloads them, a reload that fails, the
access-log switch, and the option DeleteSettingFiles. Usage: settings_test.py SORVANE"""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import sorvane_test as t  # noqa: E402

BINARY = sys.argv[1]

# The default config.ini, as the settings' documentation gives it: 23 lines with CR LF, in CP932.
DEFAULT_FILE = "".join(line + "\r\n" for line in [
    "; ----------", "; Config.ini", "; ----------", "",
    "; ファイル転送に関する設定", "[DOWNLOAD_SETTING]", "; 外部公開用フォルダ", "SHARED_FOLDERS=",
    "; 通信データ暗号化パスワード", "CRYPT_PASSWORD=tarimuso", "", "",
    "; サーバ機能に関する設定", "[SERVER_SETTING]", "; 外部公開用IPアドレス", "IPADDRESS_FOR_ACCEPT=127.0.0.1",
    "; 外部公開用ポート番号", "PORT_NUMBER_FOR_ACCEPT=8080",
    "; アプリ起動時に自動起動(0:OFF、1:ON)", "SERVER_AUTO_START=1",
    "; アクセスログを出力する(0:OFF、1:ON)", "ENABLE_ACCESSLOG=1", "",
]).encode("cp932")

PAGE = b"GET /download.html HTTP/1.1\r\n\r\n"


class Host:
    """A copy of the binary in a folder of its own (config.ini and the logs lie beside it), with its own
    instance lock."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="sorvane-settings-")
        self.binary = os.path.join(self.folder, "sorvane")
        shutil.copy(BINARY, self.binary)
        self.config = os.path.join(self.folder, "config.ini")
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.folder, LANG="C.UTF-8")
        self.process = None

    def start(self, *args):
        self.process = subprocess.Popen([self.binary, *args], cwd=self.folder, env=self.env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
        return self.process

    def run(self, *args):
        return subprocess.run([self.binary, *args], cwd=self.folder, env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=30)

    def finish(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        _, err = self.process.communicate(timeout=30)
        err = getattr(self, "err_bytes", b"") + (err or b"")
        return self.process.returncode, err.decode("utf-8", "replace")

    def trace(self):
        return t.today_log(self.folder, "log")

    def err_so_far(self):
        """What standard error has carried up to now (read without waiting for its end)."""
        import fcntl
        fd = self.process.stderr.fileno()
        fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) | os.O_NONBLOCK)
        try:
            chunk = self.process.stderr.read() or b""
        except BlockingIOError:
            chunk = b""
        self.err_bytes = getattr(self, "err_bytes", b"") + chunk
        return self.err_bytes.decode("utf-8", "replace")

    def cleanup(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


def port_is_free(port):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def serves_the_page(port):
    answer, _ = t.exchange(port, PAGE)
    return answer == t.PAGE_HEADER + t.resource("download.html")


def wait_for(condition, what, timeout=30.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


def test_first_start_writes_the_default_file_then_serves_on_the_port_written_in():
    host = Host()
    try:
        host.start()
        # The notice is printed and nothing waits for a key.
        line = host.process.stderr.readline().decode("utf-8", "replace")
        assert line == "初期設定: 設定ファイルが見つかりません。 デフォルト設定ファイルを作成します。\n", line
        wait_for(lambda: os.path.exists(host.config) and os.path.getsize(host.config) == 464, "config.ini")
        with open(host.config, "rb") as f:
            assert f.read() == DEFAULT_FILE
        # The server starts from the default file at once; whether its port is free on this machine is
        # not the test's to know, so it waits only for the server's word either way.
        wait_for(lambda: "サーバ起動" in host.err_so_far(), "the server's notice")
        code, _ = host.finish()
        assert code == 0
        # The default file with a free port written in: the server listens there and serves.
        port = t.free_port()
        default_port = "PORT_NUMBER_FOR_ACCEPT=8080".encode("cp932")
        with open(host.config, "wb") as f:
            f.write(DEFAULT_FILE.replace(default_port, b"PORT_NUMBER_FOR_ACCEPT=%d" % port))
        host.err_bytes = b""
        host.start()
        t.wait_for_port(port, 30, host.process)
        assert serves_the_page(port)
        code, _ = host.finish()
        assert code == 0
    finally:
        host.cleanup()


def test_restart_reloads_the_port_and_a_failed_reload_leaves_the_server_stopped():
    host = Host()
    first, second, third = t.free_port(), t.free_port(), t.free_port()
    try:
        t.write_config(host.folder, port=first)
        host.start()
        t.wait_for_port(first, 30, host.process)

        t.write_config(host.folder, port=second)
        host.process.send_signal(signal.SIGHUP)
        t.wait_for_port(second, 30, host.process)
        t.wait_for_closed_port(first)
        assert serves_the_page(second)

        # A port the loader refuses: the server stops and stays stopped; the program goes on and says why.
        t.write_config(host.folder, port=65536)
        host.process.send_signal(signal.SIGHUP)
        t.wait_for_closed_port(second)
        wait_for(lambda: "PORT_NUMBER_FOR_ACCEPT=65536" in host.err_so_far(), "the reload's failure")
        t.write_config(host.folder, port=third)
        host.process.send_signal(signal.SIGHUP)
        t.wait_for_port(third, 30, host.process)
        assert serves_the_page(third)
        code, err = host.finish()
        assert code == 0, err
    finally:
        host.cleanup()


def test_auto_start_off_waits_for_a_restart():
    host = Host()
    port = t.free_port()
    try:
        t.write_config(host.folder, port=port, auto_start=0)
        host.start("DEBUG")
        wait_for(lambda: "MainWindow_RunConsole".encode() in host.trace(), "the console")
        host.process.send_signal(signal.SIGHUP)
        t.wait_for_port(port, 30, host.process)
        code, _ = host.finish()
        assert code == 0
        # Only the restart started the server.
        starts = re.findall(rb"Server_StartServer *\(line=\d+\)\t\t- " + "処理開始".encode("cp932"), host.trace())
        assert len(starts) == 1, host.trace()[-2000:]
    finally:
        host.cleanup()


def test_access_log_follows_the_setting_and_its_reload():
    host = Host()
    port = t.free_port()
    refused = b"GET /secret HTTP/1.1\r\n\r\n"
    try:
        t.write_config(host.folder, port=port, access_log=0)
        host.start()
        t.wait_for_port(port, 30, host.process)
        assert t.exchange(port, refused)[0] == t.BAD_REQUEST
        assert t.today_log(host.folder, "access") == b""

        t.write_config(host.folder, port=port, access_log=1)
        host.process.send_signal(signal.SIGHUP)
        wait_for(lambda: b"[SERVER START]" in t.today_log(host.folder, "access"), "the start entry")
        t.wait_for_port(port, 30, host.process)
        assert t.exchange(port, refused)[0] == t.BAD_REQUEST
        code, _ = host.finish()
        assert code == 0
        assert t.today_log(host.folder, "access").count(b"[INVALID REQ]    GET /secret HTTP/1.1") == 1
    finally:
        host.cleanup()


def test_an_invalid_file_at_start_shows_the_load_error_and_ends():
    host = Host()
    port = t.free_port()
    try:
        t.write_config(host.folder, port=port, password="not-valid")
        result = host.run()
        assert result.returncode == 1
        err = result.stderr.decode("utf-8", "replace")
        assert err.startswith("エラー: 設定ファイルの読み込みでエラーが発生しました。 "), err
        # The key at fault; the password only by its length.
        assert "[DOWNLOAD_SETTING] の CRYPT_PASSWORD (9文字) は使えません。" in err, err
        assert "not-valid" not in err, err
        assert port_is_free(port)
    finally:
        host.cleanup()


def test_numbers_are_read_whole_and_the_error_names_key_and_value():
    host = Host()
    try:
        # Once these listened on port 18 and on port 182.
        for value in ("18,213", "182O3"):
            t.write_config(host.folder, port=value)
            result = host.run()
            err = result.stderr.decode("utf-8", "replace")
            assert result.returncode == 1, (value, err)
            assert ("[SERVER_SETTING] の PORT_NUMBER_FOR_ACCEPT=%s は使えません。0～65535の数を書いてください。" % value
                    in err), err
            assert port_is_free(18) and port_is_free(182)
    finally:
        host.cleanup()


def test_a_folder_that_cannot_be_written_is_told_and_ends():
    host = Host()
    try:
        # A folder that this user may not write to; root may write anywhere, so the host runs as nobody.
        os.chmod(host.folder, 0o755)
        os.chmod(host.binary, 0o755)
        runtime = tempfile.mkdtemp(prefix="sorvane-runtime-")
        os.chmod(runtime, 0o777)
        command = [host.binary]
        if os.geteuid() == 0:
            command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + command
        result = subprocess.run(command, cwd=runtime, env=dict(host.env, XDG_RUNTIME_DIR=runtime),
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        shutil.rmtree(runtime, ignore_errors=True)
        err = result.stderr.decode("utf-8", "replace")
        assert result.returncode == 1, (result.returncode, err)
        lines = err.splitlines()
        assert lines[0].startswith("初期設定: "), err
        assert lines[1].startswith("エラー: 設定ファイルを作成できませんでした。 %s (" % host.config), err
        assert "書き込みのできるフォルダ" in lines[1], err
        assert not os.path.exists(host.config)
    finally:
        host.cleanup()


def test_a_folder_too_long_for_the_settings_ends_in_order():
    host = Host()
    try:
        def run(folder, *args):
            return subprocess.run([os.path.join(folder, "sorvane"), *args], cwd=folder, env=host.env,
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=30)

        # A folder of 255 characters and its separator do not fit the folder's 256 bytes: the start and
        # the option end without a word, nothing is written, nothing overruns.
        deep = os.path.join(host.folder, "d" * 100, "e" * 100)
        deep = os.path.join(deep, "f" * (255 - len(deep) - 1))
        assert len(deep) == 255
        os.makedirs(deep)
        shutil.copy(BINARY, os.path.join(deep, "sorvane"))
        for args in ((), ("DeleteSettingFiles",)):
            result = run(deep, *args)
            assert result.returncode == 1 and result.stderr == b"", (args, result.stderr)
        assert os.listdir(deep) == ["sorvane"]
        # One character less fits.
        shallow = deep[:-1]
        os.rename(deep, shallow)
        result = run(shallow, "DeleteSettingFiles")
        assert "削除する設定ファイルはありません。" in result.stderr.decode("utf-8"), result.stderr
    finally:
        host.cleanup()


def test_delete_setting_files_deletes_config_ini_only():
    host = Host()
    port = t.free_port()
    try:
        t.write_config(host.folder, port=port)
        host.start()
        t.wait_for_port(port, 30, host.process)
        # The option runs beside a running instance, which goes on serving.
        result = host.run("DeleteSettingFiles")
        assert result.returncode == 0
        assert result.stderr.decode("utf-8") == "アンインストール: 設定ファイルを削除しました。\n", result.stderr
        assert not os.path.exists(host.config)
        assert b"[SERVER START]" in t.today_log(host.folder, "access"), "the logs stay"
        assert serves_the_page(port)
        host.finish()

        # A prefix match, tested after "QuitApplication".
        for args, deleted in ((["DeleteSettingFilesNow"], True), (["QuitApplication", "DeleteSettingFiles"], False)):
            t.write_config(host.folder, port=port)
            assert host.run(*args).returncode == 0, args
            assert os.path.exists(host.config) != deleted, args
        # Nothing to delete is no failure, and the user is told that there was nothing.
        if os.path.exists(host.config):
            os.remove(host.config)
        result = host.run("DeleteSettingFiles")
        assert result.returncode == 0
        assert result.stderr.decode("utf-8") == "アンインストール: 削除する設定ファイルはありません。\n", result.stderr
    finally:
        host.cleanup()


t.run_tests(globals())
