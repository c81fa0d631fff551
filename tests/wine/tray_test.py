"""The Windows program under Wine: first start, the tray menu and its commands (a stop ends a running
download at once), the single instance and the command-line options, and the server shown as stopped
when it cannot listen or restart.
Arguments: sorvane.exe, the test driver, the folder for screenshots."""

import os
import shutil
import re
import socket
import struct
import subprocess
import sys
import tempfile
import time

import gui
from gui import t

try:
    import pefile
except ImportError:  # Debian's python3-pefile, when another Python runs the tests
    sys.path.append("/usr/lib/python3/dist-packages")
    import pefile

MENU_STATE = re.compile(r"SetMenuItemInfo 呼び出し\(ID=(\d+), State=(\d+)\)")
DISCARDED = "一定時間内の連続メッセージのため破棄します(暫定対処)"


def menu_states(folder):
    """Opens the tray menu and gives the states that the program gave the server items on the way."""
    before = len(MENU_STATE.findall(gui.trace(folder)))
    gui.driver("tray", gui.WM_RBUTTONDOWN)
    gui.driver("menu-wait", "_", 60)
    found = MENU_STATE.findall(gui.trace(folder))[before:]
    assert len(found) == 4, found
    return {int(identifier): int(state) for identifier, state in found}


RUNNING_MENU = {gui.START: gui.GREYED, gui.STOP: gui.ENABLED, gui.RESTART: gui.ENABLED, gui.OPEN_BROWSER: gui.ENABLED}
STOPPED_MENU = {gui.START: gui.ENABLED, gui.STOP: gui.GREYED, gui.RESTART: gui.GREYED, gui.OPEN_BROWSER: gui.GREYED}


def set_port(folder, port):
    path = os.path.join(folder, "config.ini")
    text = gui.read_ini(folder)
    text = re.sub(r"PORT_NUMBER_FOR_ACCEPT=[^\r]*", "PORT_NUMBER_FOR_ACCEPT=%s" % port, text)
    with open(path, "wb") as f:
        f.write(text.encode("cp932"))


def server_entries(folder):
    log = t.today_log(folder, "access")
    return log.count(b"[SERVER START]  "), log.count(b"[SERVER STOP]   ")


def test_first_start_menu_commands_and_options():
    folder = gui.new_folder()
    process = gui.start(folder, "DEBUG")
    try:
        # No config.ini: the notice, then the default file, the tray icon and the server's start.
        notice = gui.driver("dismiss", "初期設定", 90)
        assert notice == ["設定ファイルが見つかりません。", "デフォルト設定ファイルを作成します。"], notice
        gui.wait_main_window()
        with open(os.path.join(folder, "config.ini"), "rb") as f:
            assert f.read() == gui.DEFAULT_INI
        # DEBUG: the trace of the start-up begins with the flag being set.
        assert "強制トレースフラグ設定" in gui.trace(folder).splitlines()[0]
        # The server starts from the default file at once, on its port if that is free on this machine
        # (not the test's to know): it waits for the server's word either way, then serves on a free port
        # written into the file, which a restart reads.
        gui.wait_trace(folder, "MainWindow_ServerEvent", 1)
        assert "MainWindow_AddTaskTrayIcon" in gui.trace(folder)
        port = t.free_port()
        set_port(folder, port)
        gui.next_second()
        gui.driver("command", gui.RESTART)
        t.wait_for_port(port, 60, process)
        gui.wait_for(lambda: b"IP:127.0.0.1 , port:%d" % port in t.today_log(folder, "access"))
        gui.next_second()

        # The menu follows the server's state; a picture of it for people to look at.
        subprocess.run(["xdotool", "mousemove", "900", "600"], check=True)
        assert menu_states(folder) == RUNNING_MENU
        gui.screenshot("tray-menu")
        gui.driver("menu-close")

        gui.driver("command", gui.STOP)
        t.wait_for_closed_port(port)
        assert menu_states(folder) == STOPPED_MENU
        gui.driver("menu-close")
        gui.next_second()

        gui.driver("command", gui.START)
        t.wait_for_port(port, 60, process)
        gui.next_second()

        # A restart reads config.ini again: the new port answers, the old one no longer.
        old_port, port = port, t.free_port()
        set_port(folder, port)
        gui.driver("command", gui.RESTART)
        t.wait_for_port(port, 60, process)
        t.wait_for_closed_port(old_port)
        gui.next_second()

        # Two commands within one wall-clock second: the first is carried out, the second discarded.
        gui.driver("command", gui.STOP)
        t.wait_for_closed_port(port)
        gui.next_second()
        discarded = gui.trace(folder).count(DISCARDED)
        gui.driver("commands-in-one-second", gui.START, gui.STOP)
        gui.wait_trace(folder, DISCARDED, discarded + 1)
        t.wait_for_port(port, 60, process)
        assert menu_states(folder) == RUNNING_MENU
        gui.driver("menu-close")

        # Right double-click: the press right after it opens no menu; a left click does nothing; a later
        # press opens the menu again.
        pressed = gui.trace(folder).count("START(WM_RBUTTONDOWN)")
        popups = gui.trace_count(folder, gui.started("MainWindow_PopupMenu"))
        gui.driver("tray", gui.WM_RBUTTONDBLCLK, gui.WM_RBUTTONDOWN, gui.WM_LBUTTONDOWN)
        gui.wait_trace(folder, "START(WM_RBUTTONDOWN)", pressed + 1)
        gui.next_second()
        gui.driver("tray", gui.WM_RBUTTONDOWN)
        gui.driver("menu-wait", "_", 60)
        gui.driver("menu-close")
        assert gui.trace_count(folder, gui.started("MainWindow_PopupMenu")) == popups + 1

        # The shell's taskbar is new: the icon is added again, and the menu still follows the server.
        added = gui.trace_count(folder, gui.started("MainWindow_AddTaskTrayIcon"))
        gui.driver("taskbar-created")
        gui.wait_trace(folder, gui.started("MainWindow_AddTaskTrayIcon"), added + 1)
        assert menu_states(folder) == RUNNING_MENU
        gui.driver("menu-close")

        # A second normal start ends at once with 0 and leaves the first undisturbed; so do command lines
        # that only resemble an option (options match from the start, case-sensitively, in full).
        for arguments in ([], ["quitapplication"], ["DEBUG", "QuitApplication"], ["DeleteSettingFi"]):
            assert gui.run(folder, *arguments) == 0, arguments
        assert gui.driver("exists", gui.MAINWINDOW) == ["1"]
        assert os.path.exists(os.path.join(folder, "config.ini"))
        t.wait_for_port(port, 10, process)

        # DeleteSettingFiles deletes config.ini and tells so; the running instance goes on.
        deleter = gui.start(folder, "DeleteSettingFiles")
        assert gui.driver("dismiss", "アンインストール", 90) == ["設定ファイルを削除しました。"]
        assert deleter.wait(timeout=60) == 0
        assert not os.path.exists(os.path.join(folder, "config.ini"))
        assert gui.driver("exists", gui.MAINWINDOW) == ["1"]

        # QuitApplication from another process closes the window without stopping the server first.
        starts, stops = server_entries(folder)
        assert gui.run(folder, "QuitApplication", "now") == 0
        gui.driver("wait-gone", gui.MAINWINDOW, 60)
        assert process.wait(timeout=60) == 0
        assert server_entries(folder) == (starts, stops) and starts == stops + 1, (starts, stops)
        assert gui.run(folder, "QuitApplication") == 0
        shutil.rmtree(folder, ignore_errors=True)
    finally:
        gui.stop_everything(process)


def test_help_then_quit_command_stops_the_server_and_ends_with_0():
    port = t.free_port()
    folder = gui.new_folder(gui.ini_with(PORT_NUMBER_FOR_ACCEPT=port))
    process = gui.start(folder)
    try:
        gui.wait_main_window()
        t.wait_for_port(port, 60, process)
        # The help file beside the program opens at its table of contents (the viewer is Wine's).
        gui.driver("command", gui.HELP)
        gui.driver("wait-window", "Sorvane ヘルプ", 60)
        gui.screenshot("help", "Sorvane ヘルプ")
        gui.next_second()
        gui.driver("command", gui.QUIT)
        assert process.wait(timeout=60) == 0
        assert server_entries(folder) == (1, 1)
        t.wait_for_closed_port(port)
        shutil.rmtree(folder, ignore_errors=True)
    finally:
        gui.stop_everything(process)


def test_server_shown_stopped_when_it_cannot_listen_or_restart():
    with socket.socket() as holder:
        holder.bind(("127.0.0.1", 0))
        holder.listen(1)
        port = holder.getsockname()[1]
        folder = gui.new_folder(gui.ini_with(PORT_NUMBER_FOR_ACCEPT=port))
        process = gui.start(folder, "DEBUG")
        try:
            gui.wait_main_window()
            gui.wait_trace(folder, "サーバ起動失敗のため停止状態へ戻します", 1)
            # The failure balloon carries the error icon (NIIF_ERROR).
            assert "バルーン表示(InfoFlags=3)" in gui.trace(folder)
            assert menu_states(folder) == STOPPED_MENU
            gui.driver("menu-close")
        except Exception:
            gui.stop_everything(process)
            raise
    try:
        # The port is free now: start works, so the failed thread has been cleared away.
        gui.next_second()
        gui.driver("command", gui.START)
        t.wait_for_port(port, 60, process)
        gui.next_second()

        # A restart whose reload fails leaves the server stopped, and the menu says so.
        set_port(folder, 70000)
        gui.driver("command", gui.RESTART)
        gui.wait_trace(folder, gui.failed("Config_LoadSetting"), 1)
        t.wait_for_closed_port(port)
        assert menu_states(folder) == STOPPED_MENU
        gui.driver("menu-close")
        gui.next_second()

        # The record now holds the refused port: start refuses it too, rather than listen on 70000 - 65536.
        refused = "設定値が不正なためサーバを起動しません"
        gui.driver("command", gui.START)
        gui.wait_trace(folder, refused, 1)
        t.wait_for_closed_port(70000 - 65536, 2)
        gui.next_second()

        set_port(folder, port)
        gui.driver("command", gui.RESTART)
        t.wait_for_port(port, 60, process)
        gui.next_second()
        gui.driver("command", gui.QUIT)
        assert process.wait(timeout=60) == 0
        shutil.rmtree(folder, ignore_errors=True)
    finally:
        gui.stop_everything(process)


TRAY_ICON = re.compile(r"Shell_NotifyIcon 呼び出し\(Icon=(\d+), Handle=(\w+)\)")


def last_tray_icon(folder):
    """The icon resource and handle that the program last gave the shell."""
    found = TRAY_ICON.findall(gui.trace(folder))
    assert found, "no icon given to the shell"
    return int(found[-1][0]), int(found[-1][1], 16)


def icon_pixels(group):
    """The 16-pixel image of an icon group of the program, as (r, g, b, alpha) tuples."""
    pe = pefile.PE(gui.PROGRAM)
    images = {}
    groups = {}
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for entry in kind.directory.entries:
            data = entry.directory.entries[0].data.struct
            (images if kind.id == 3 else groups if kind.id == 14 else {})[entry.id] = \
                pe.get_data(data.OffsetToData, data.Size)
    header = groups[group]
    for index in range(struct.unpack_from("<H", header, 4)[0]):
        width, _, _, _, _, _, _, image_id = struct.unpack_from("<BBBBHHIH", header, 6 + 14 * index)
        if width == 16:
            image = images[image_id]
            return [struct.unpack_from("<BBBB", image, 40 + 4 * i)[2::-1] + (image[40 + 4 * i + 3],)
                    for i in range(16 * 16)]
    raise AssertionError("no 16-pixel image in icon group %d" % group)


def windows_path(path):
    return subprocess.run(["winepath", "-w", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          check=True).stdout.decode("utf-8").strip()


# A stop from the menu ends a running download within this bound: generous for Wine on a loaded machine,
# far below the send deadline that would end it otherwise.
STOPPED_WITHIN = 2.0


def started_download(port, path):
    """A legacy get of the file, read until its first MiB has come: the connection, the bytes so far, and
    the server's end of the connection as /proc/net/tcp names it."""
    envelope = t.encipher(("get\t%s\t0\r\n" % path).encode("cp932"), "tarimuso")
    connection = socket.create_connection(("127.0.0.1", port), timeout=30)
    connection.sendall(b"POST /ftp.cgi HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % len(envelope) + envelope)
    received = 0
    while received < 1 << 20:
        chunk = connection.recv(1 << 20)
        assert chunk, received
        received += len(chunk)
    ends = ["%08X:%04X" % (struct.unpack("=I", socket.inet_aton(address))[0], number)
            for address, number in (connection.getpeername(), connection.getsockname())]
    return connection, received, ends


def server_holds(ends):
    """Whether the server's end of the connection is still established (not shut down or closed)."""
    with open("/proc/net/tcp") as f:
        return any(line.split()[1:4] == ends + ["01"] for line in f.readlines()[1:])


def server_lets_go(ends, within):
    """When the server's end of the connection stopped being established, or None."""
    deadline = time.monotonic() + within
    while time.monotonic() < deadline:
        if not server_holds(ends):
            return time.monotonic()
        time.sleep(0.02)
    return None


def read_to_the_end(connection, received, within):
    """Reads as fast as the bytes come until the server ends the connection: the bytes in all and when
    it ended (None when it did not within the time)."""
    deadline = time.monotonic() + within
    while time.monotonic() < deadline:
        connection.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            chunk = connection.recv(1 << 20)
        except socket.timeout:
            break
        except ConnectionResetError:
            chunk = b""
        if not chunk:
            return received, time.monotonic()
        received += len(chunk)
    return received, None


def set_browser(key, command):
    subprocess.run(["wine", "reg", "add", key, "/ve", "/f", "/d", command], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def test_icon_of_the_state_double_click_and_the_page_item():
    # The stopped server's icon is the program's icon greyed.
    running, stopped = icon_pixels(101), icon_pixels(102)
    assert all(abs(r - g) <= 2 and abs(g - b) <= 2 for r, g, b, a in stopped if a), "not grey"
    assert sum(g - r for r, g, b, a in running if a) > 30 * sum(1 for p in running if p[3]), "not green"

    port = t.free_port()
    # A share with a file far larger than what the socket buffers hold, sparse so that it costs no disk.
    docs = tempfile.mkdtemp(prefix="sorvane-gui-docs-")
    large = os.path.join(docs, "large.bin")
    with open(large, "wb") as f:
        f.truncate(64 << 20)
    folder = gui.new_folder(gui.ini_with(PORT_NUMBER_FOR_ACCEPT=port, SHARED_FOLDERS="Z:" + docs.replace("/", "\\")))
    record = os.path.join(folder, "browser.txt")
    # The prefix's browser for http addresses is replaced by a stand-in for the time of the test.
    browser_key = r"HKLM\Software\Classes\http\shell\open\command"
    browser = re.search(r"REG_SZ\s+(.*)", subprocess.run(["wine", "reg", "query", browser_key, "/ve"],
                                                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                                          check=True).stdout.decode("cp932")).group(1).strip()
    process = None
    try:
        set_browser(browser_key, '"%s" record "%s" "%%1"' % (windows_path(gui.DRIVER), windows_path(record)))
        process = gui.start(folder, "DEBUG")
        gui.wait_main_window()
        t.wait_for_port(port, 60, process)
        # Running: the program's icon (with the start balloon); stopped: another handle, the greyed icon.
        gui.wait_for(lambda: last_tray_icon(folder)[0] == 101)
        running_handle = last_tray_icon(folder)[1]
        # The start balloon carries the information icon, not the error icon. It is shown a moment after
        # the icon has been set.
        gui.wait_trace(folder, "バルーン表示(InfoFlags=1)", 1)
        assert "InfoFlags=3" not in gui.trace(folder)
        gui.screenshot("tray-icon-running", "Wine System Tray")
        # The stop comes while a download runs (its reader has stopped reading): the server lets go of
        # the connection at once; what the buffers held comes, then the end, short of the last byte.
        download, received, ends = started_download(port, "Z:" + large.replace("/", "\\"))
        assert server_holds(ends)
        asked = time.monotonic()
        gui.driver("command", gui.STOP)
        let_go = server_lets_go(ends, 10)
        assert let_go is not None and let_go - asked <= STOPPED_WITHIN, let_go and round(let_go - asked, 2)
        received, ended = read_to_the_end(download, received, 30)
        download.close()
        assert ended is not None and received < 64 << 20, (ended, received)
        t.wait_for_closed_port(port)
        gui.wait_for(lambda: last_tray_icon(folder)[0] == 102)
        stopped_handle = last_tray_icon(folder)[1]
        gui.screenshot("tray-icon-stopped", "Wine System Tray")
        assert 0 not in (running_handle, stopped_handle) and running_handle != stopped_handle
        gui.next_second()

        # The page item while the server is stopped opens nothing.
        gui.driver("command", gui.OPEN_BROWSER)
        gui.wait_trace(folder, "サーバ停止中のためページを開きません", 1)
        gui.next_second()
        gui.driver("command", gui.START)
        t.wait_for_port(port, 60, process)
        assert last_tray_icon(folder) == (101, running_handle)
        gui.next_second()
        # Running: the default browser (here a stand-in that writes down its command) gets the page.
        gui.driver("command", gui.OPEN_BROWSER)
        gui.wait_for(lambda: os.path.exists(record))
        with open(record, "rb") as f:
            opened = f.read().decode("cp932").splitlines()
        with open(os.path.join(folder, "access.key"), "rb") as f:
            key = f.read().decode("ascii").strip()
        assert opened == ["http://127.0.0.1:%d/web/#k=%s" % (port, key)], opened
        gui.next_second()

        # A double-click on the icon opens the settings sheet in the middle of the work area; another one
        # brings the open sheet to the front rather than opening a second.
        gui.driver("tray", gui.WM_LBUTTONDBLCLK)
        left, top, right, bottom, work_left, work_top, work_right, work_bottom = \
            [int(n) for n in " ".join(gui.driver("window-rect", "設定", 60)).split()]
        assert abs((left + right) - (work_left + work_right)) <= 2, (left, right, work_left, work_right)
        assert abs((top + bottom) - (work_top + work_bottom)) <= 2, (top, bottom, work_top, work_bottom)
        gui.driver("tray", gui.WM_LBUTTONDBLCLK)
        gui.wait_trace(folder, "設定画面は表示中です", 1)
        gui.driver("sheet-press", "cancel")
        gui.driver("wait-gone", "設定", 60)
        gui.next_second()
        gui.driver("command", gui.QUIT)
        assert process.wait(timeout=60) == 0
        shutil.rmtree(folder, ignore_errors=True)
    finally:
        set_browser(browser_key, browser)
        gui.stop_everything(process)
        shutil.rmtree(docs, ignore_errors=True)


def test_a_folder_that_cannot_be_written_is_told():
    folder = gui.new_folder()
    # An immutable folder: not even root (which Wine runs as here) may create config.ini in it.
    if subprocess.run(["chattr", "+i", folder], capture_output=True).returncode != 0:
        print("chattr +i is not available here; the unwritable folder was not checked", flush=True)
        shutil.rmtree(folder, ignore_errors=True)
        return
    process = None
    try:
        process = gui.start(folder)
        assert gui.driver("dismiss", "初期設定", 90) == ["設定ファイルが見つかりません。", "デフォルト設定ファイルを作成します。"]
        text = gui.driver("dismiss", "エラー", 60)
        assert text[0] == "設定ファイルを作成できませんでした。", text
        assert text[1].endswith("\\config.ini") and text[1].startswith("Z:"), text
        assert text[-1] == ("Sorvane は書き込みのできるフォルダ(例えばユーザーのプロファイルの下のフォルダ)"
                            "に置いて実行してください。"), text
        process.wait(timeout=60)
        assert not os.path.exists(os.path.join(folder, "config.ini"))
    finally:
        subprocess.run(["chattr", "-i", folder])
        gui.stop_everything(process)
        shutil.rmtree(folder, ignore_errors=True)


gui.prepare_wine()
t.run_tests(globals())
