"""The Windows program's settings sheet under Wine: opened by the menu command, its three pages, a port
and a folder entered through the controls and applied, the access-log switch taking effect when applied,
the transfer page's switches (the legacy envelope, sealed file contents) saved, Cancel still saving, the
access key made anew when the user agrees, and what it refuses with a box that names the field, which then
has the focus (a port of 70000, an address ending in 255, a password character, a folder twice, a folder
list that would not load again).
Arguments: sorvane.exe, the test driver, the folder for screenshots."""

import os
import shutil

import gui
from gui import t

SHEET = "設定"
APPLIED = "WM_NOTIFY( PSN_APPLY )"


def wait_until(action, expected, attempts=100):
    """Repeats a driver action until it gives the expected lines (the program works on its own time)."""
    for _ in range(attempts):
        lines = gui.driver(*action)
        if lines == expected:
            return
    raise AssertionError("%s gives %s, not %s" % (action, lines, expected))


def open_sheet():
    gui.next_second()
    gui.driver("command", gui.CONFIGURATION)
    gui.driver("wait-window", SHEET, 60)


def close_sheet(button):
    gui.driver("sheet-press", button)
    gui.driver("wait-gone", SHEET, 60)


def press_refused(folder, box=None):
    """Presses OK where a page refuses: the sheet stays open. Returns the refusal box's text, if any."""
    applied = gui.trace(folder).count(APPLIED)
    gui.driver("sheet-press", "ok")
    text = gui.driver("dismiss", "エラー", 60) if box else None
    gui.wait_trace(folder, APPLIED, applied + 1)
    assert gui.driver("exists", SHEET) == ["1"]
    return text


def typed_into_password_box(text):
    """Types into the password box; the box it opens is read and closed; gives what the box then shows."""
    typing = gui.driver_in_background("sheet-set", 1026, text)
    shown = gui.driver("dismiss", "エラー", 60)
    assert typing.wait(timeout=60) == 0
    return shown, gui.driver("sheet-get", 1026)


def test_settings_sheet():
    port = t.free_port()
    share = os.path.join(gui.drive_c(), "sorvane-共有", "ソフト")
    os.makedirs(share, exist_ok=True)
    share_path = "C:\\sorvane-共有\\ソフト"
    folder = gui.new_folder(gui.ini_with(PORT_NUMBER_FOR_ACCEPT=port, SERVER_AUTO_START=0))
    process = gui.start(folder, "DEBUG")
    try:
        gui.wait_main_window()

        # The sheet opens on the server page with the record's values; three tabs.
        open_sheet()
        assert gui.driver("sheet-tabs") == ["サーバ設定", "ファイル転送に関する設定", "バージョン情報"]
        assert gui.driver("sheet-page") == ["0"]
        assert gui.driver("sheet-address") == ["127.0.0.1"]
        assert gui.driver("sheet-get", 1002) == [str(port)]
        gui.screenshot("sheet-server", SHEET)
        assert gui.driver("sheet-apply-enabled") == ["0"]

        # A port of 70000 is refused with a box that names the field; the sheet stays on the server page
        # with the focus on the port.
        gui.driver("sheet-set", 1002, 70000)
        assert gui.driver("sheet-apply-enabled") == ["1"]
        assert press_refused(folder, box=True) == ["外部公開用ポート番号には 0～65535 の数を入力してください。"]
        assert gui.driver("sheet-page") == ["0"]
        wait_until(("sheet-focus",), ["1002"])
        new_port = t.free_port()
        gui.driver("sheet-set", 1002, new_port)

        # The transfer page: a folder added through the folder browser; wrong password input is put back.
        gui.driver("sheet-page", 1)
        gui.driver("sheet-add-folder", share_path)
        wait_until(("sheet-list", 1025), [share_path])
        assert typed_into_password_box("abc#") == (["半角英数 で入力してください"], ["tarimuso"])
        assert typed_into_password_box("a" * 33)[0] == ["32 文字以下 で入力してください"]
        assert gui.driver("sheet-get", 1026) == ["tarimuso"]
        deleting = gui.driver_in_background("sheet-click", 1020)
        assert gui.driver("dismiss", "エラー", 60) == ["アイテムが選択されていません。"]
        assert deleting.wait(timeout=60) == 0
        # The same folder again is not added twice: the list's one is selected and has the focus.
        gui.driver("sheet-add-folder", share_path)
        assert gui.driver("dismiss", "エラー", 60) == ["公開フォルダ「%s」はすでに一覧にあります。" % share_path]
        wait_until(("sheet-focus",), ["1025"])
        assert gui.driver("sheet-list", 1025) == [share_path]
        gui.screenshot("sheet-transfer", SHEET)

        # The access key is made anew only when the user agrees, at once (not on Apply).
        key_path = os.path.join(folder, "access.key")
        with open(key_path, "rb") as f:
            first_key = f.read()
        for answer, changes in ((7, False), (6, True)):  # IDNO, IDYES
            rekeying = gui.driver_in_background("sheet-click", 1030)
            asked = gui.driver("dismiss", "アクセスキー", 60, answer)
            assert asked == ["アクセスキーを作り直すと、ペアリング済みのすべての端末の接続が解除されます。",
                             "よろしいですか？"], asked
            if changes:
                assert gui.driver("dismiss", "アクセスキー", 60) == [
                    "アクセスキーを新しく作成しました。",
                    "すべての端末の接続が解除されました。もう一度ペアリングしてください。"]
            assert rekeying.wait(timeout=60) == 0
            with open(key_path, "rb") as f:
                key = f.read()
            assert (key != first_key) == changes and len(key.strip()) == 43, (answer, key)

        gui.driver("sheet-page", 2)
        gui.screenshot("sheet-version", SHEET)

        # OK applies every page that was shown and saves; a restart listens on the new port.
        close_sheet("ok")
        assert gui.ini_value(folder, "PORT_NUMBER_FOR_ACCEPT") == str(new_port)
        assert gui.ini_value(folder, "SHARED_FOLDERS") == share_path
        assert gui.ini_value(folder, "CRYPT_PASSWORD") == "tarimuso"
        gui.next_second()
        gui.driver("command", gui.RESTART)
        t.wait_for_port(new_port, 60, process)

        # The access-log switch takes effect when the sheet applies, not at the next start.
        refused = b"GET /secret HTTP/1.1\r\n\r\n"
        entry = b"[INVALID REQ]    GET /secret HTTP/1.1"
        open_sheet()
        for state, entries in ((0, 0), (1, 1)):
            applied = gui.trace(folder).count(APPLIED)
            gui.driver("sheet-check", 1022, state)
            gui.driver("sheet-press", "apply")
            gui.wait_trace(folder, APPLIED, applied + 1)
            assert t.exchange(new_port, refused)[0] == t.BAD_REQUEST
            assert t.today_log(folder, "access").count(entry) == entries, state
        close_sheet("ok")
        assert gui.ini_value(folder, "ENABLE_ACCESSLOG") == "1"

        # The transfer page's switch of the legacy envelope: off refuses /ftp.cgi like a bad request and is
        # saved; on again, the envelope is answered.
        payload = t.encipher(b"ls\t/\r\n", "tarimuso")
        command = b"POST /ftp.cgi HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % len(payload) + payload
        for state in (0, 1):
            open_sheet()
            gui.driver("sheet-page", 1)
            gui.driver("sheet-check", 1029, state)
            close_sheet("ok")
            assert gui.ini_value(folder, "ACCEPT_LEGACY_COMMANDS") == str(state)
            answer = t.exchange(new_port, command)[0]
            assert (answer == t.BAD_REQUEST) == (state == 0), answer[:60]

        # The transfer page's switch of sealed file contents, which the default file does not name: a tick
        # enables Apply, Apply stores it (Cancel then still saves it); the page shows what is stored, so OK
        # alone keeps it; unticking saves 0.
        assert gui.ini_value(folder, "SEAL_FILE_CONTENTS") is None
        open_sheet()
        gui.driver("sheet-page", 1)
        gui.driver("sheet-press", "apply")
        wait_until(("sheet-apply-enabled",), ["0"])
        gui.driver("sheet-check", 1031, 1)
        wait_until(("sheet-apply-enabled",), ["1"])
        gui.driver("sheet-press", "apply")
        wait_until(("sheet-apply-enabled",), ["0"])
        gui.screenshot("sheet-transfer-sealed", SHEET)
        close_sheet("cancel")
        assert gui.ini_value(folder, "SEAL_FILE_CONTENTS") == "1"
        for state in (None, 0):
            open_sheet()
            gui.driver("sheet-page", 1)
            if state is not None:
                gui.driver("sheet-check", 1031, state)
            close_sheet("ok")
            assert gui.ini_value(folder, "SEAL_FILE_CONTENTS") == ("1" if state is None else str(state))

        # Cancel applies nothing but still writes the record to config.ini, over a change made outside.
        with open(os.path.join(folder, "config.ini"), "r+b") as f:
            text = f.read().replace(b"ENABLE_ACCESSLOG=1", b"ENABLE_ACCESSLOG=0")
            f.seek(0)
            f.write(text)
        open_sheet()
        # A command that comes while the sheet is open is carried out at once.
        gui.driver("command", gui.STOP)
        t.wait_for_closed_port(new_port)
        close_sheet("cancel")
        assert gui.ini_value(folder, "ENABLE_ACCESSLOG") == "1"

        # An address ending in 255 would not load at the next start: refused with a box, the focus on the
        # address, and not stored.
        open_sheet()
        gui.driver("sheet-address", 192, 168, 0, 255)
        assert press_refused(folder, box=True) == ["外部公開用IPアドレスの4つ目の数は 254 以下にしてください。"]
        wait_until(("sheet-focus",), ["1023"])
        close_sheet("cancel")
        assert gui.ini_value(folder, "IPADDRESS_FOR_ACCEPT") == "127.0.0.1"

        # A folder list whose joined text the loader would refuse is refused with a message.
        long_folders = "\t".join("C:\\" + ("%d" % i) * 251 for i in range(1, 9))
        assert len(long_folders) == 2039
        with open(os.path.join(folder, "config.ini"), "r+b") as f:
            text = f.read().replace(b"SHARED_FOLDERS=" + share_path.encode("cp932"),
                                    b"SHARED_FOLDERS=" + long_folders.encode("cp932"))
            f.seek(0)
            f.truncate()
            f.write(text)
        gui.next_second()
        gui.driver("command", gui.RESTART)
        gui.wait_trace(folder, gui.started("Config_LoadSetting"), 3)
        open_sheet()
        gui.driver("sheet-page", 1)
        gui.driver("sheet-add-folder", share_path)
        wait_until(("sheet-list", 1025), long_folders.split("\t") + [share_path])
        assert press_refused(folder, box=True) == [
            "公開フォルダの一覧が長すぎるため保存できません。",
            "フォルダのパスは259文字以内、一覧全体は2046文字以内にしてください。"]
        assert gui.driver("sheet-page") == ["1"]
        wait_until(("sheet-focus",), ["1025"])
        close_sheet("cancel")
        assert gui.ini_value(folder, "SHARED_FOLDERS") == long_folders

        gui.next_second()
        gui.driver("command", gui.QUIT)
        assert process.wait(timeout=60) == 0
        shutil.rmtree(folder, ignore_errors=True)
    finally:
        gui.stop_everything(process)


gui.prepare_wine()
t.run_tests(globals())
