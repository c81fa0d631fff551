"""The Windows distribution under Wine: the version resource, manifest and symbols of the built program;
the installer's pages, files and uninstall entry; a silent installation, the program started from there,
an installation over the running program, and the uninstaller, silent and with its question about the
logs.
Arguments: sorvane.exe, the test driver, the folder for screenshots, the installer."""

import glob
import os
import re
import shutil
import subprocess
import sys
import time

import gui
from gui import t

try:
    import pefile
except ImportError:  # Debian's python3-pefile, when another Python runs the tests
    sys.path.append("/usr/lib/python3/dist-packages")
    import pefile

INSTALLER = sys.argv[4]
VERSION = re.fullmatch(r"Sorvane-Setup-(\d+\.\d+\.\d+\.\d+)\.exe", os.path.basename(INSTALLER)).group(1)
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Sorvane"
SETUP = "Sorvane セットアップ"
UNSETUP = "Sorvane アンインストール"
PROGRAM_FILES = {"sorvane.exe", "SorvaneHelp.chm", "uninstall.exe"}


def windows_path(name):
    """The Unix path of a folder that Windows names with an environment variable."""
    output = subprocess.run(["wine", "cmd", "/c", "echo", "%" + name + "%"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, check=True).stdout.decode("cp932").strip()
    return subprocess.run(["winepath", "-u", output], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          check=True).stdout.decode("utf-8").strip()


FOLDER = os.path.join(windows_path("LOCALAPPDATA"), "Programs", "Sorvane")
START_MENU = os.path.join(windows_path("APPDATA"), "Microsoft", "Windows", "Start Menu", "Programs")
SHORTCUT = os.path.join(START_MENU, "Sorvane.lnk")
# Wine spells the Startup folder "StartUp"; it may not exist yet in a new prefix.
STARTUP_SHORTCUT = os.path.join(START_MENU, ([n for n in os.listdir(START_MENU) if n.lower() == "startup"] +
                                             ["StartUp"])[0], "Sorvane.lnk")


def uninstall_entry():
    """The values of the per-user uninstall entry, or None when there is none."""
    result = subprocess.run(["wine", "reg", "query", UNINSTALL_KEY], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    if result.returncode != 0:
        return None
    values = {}
    for line in result.stdout.decode("cp932").splitlines():
        match = re.match(r"\s+(\S+)\s+(REG_SZ|REG_DWORD)\s+(.*)$", line)
        if match:
            values[match.group(1)] = int(match.group(3), 16) if match.group(2) == "REG_DWORD" else match.group(3)
    return values


def version_strings(path):
    pe = pefile.PE(path)
    strings = {}
    for info in pe.FileInfo[0]:
        for table in getattr(info, "StringTable", []):
            strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    return pe, strings


def install(*options):
    assert subprocess.run(["wine", INSTALLER, "/S"] + list(options), timeout=180).returncode == 0


def uninstall_silently():
    subprocess.run(["wine", os.path.join(FOLDER, "uninstall.exe"), "/S"], timeout=180)
    # The uninstaller runs on from a copy of itself in the temporary folder.
    gui.wait_for(lambda: uninstall_entry() is None and not os.path.exists(os.path.join(FOLDER, "uninstall.exe")))


def clean():
    """No installation, no program running, nothing left of an earlier run."""
    if gui.driver("exists", gui.MAINWINDOW) == ["1"]:
        gui.driver("command", gui.QUIT, check=False)
        gui.driver("wait-gone", gui.MAINWINDOW, 60)
    if os.path.exists(os.path.join(FOLDER, "uninstall.exe")):
        uninstall_silently()
    shutil.rmtree(FOLDER, ignore_errors=True)
    for path in (SHORTCUT, STARTUP_SHORTCUT):
        if os.path.exists(path):
            os.remove(path)


def start_from_shortcut(path):
    """Starts the program as the shell does from a shortcut; returns once its main window is there."""
    subprocess.run(["wine", "start", "/unix", path], check=True, timeout=60, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    gui.wait_main_window()


def set_port(port):
    path = os.path.join(FOLDER, "config.ini")
    with open(path, "rb") as f:
        text = f.read().decode("cp932")
    with open(path, "wb") as f:
        f.write(re.sub(r"PORT_NUMBER_FOR_ACCEPT=[^\r]*", "PORT_NUMBER_FOR_ACCEPT=%d" % port, text).encode("cp932"))


def serves_download_page(port):
    t.wait_for_port(port, 60)
    answer, _ = t.exchange(port, b"GET /download.html HTTP/1.1\r\nHost: x\r\n\r\n")
    return answer.endswith(t.resource("download.html"))


def page(title):
    """The installer's window by its title, which ends with a blank on the pages between the first and
    the last."""
    def found():
        for variant in (title, title + " "):
            if gui.driver("exists", variant) == ["1"]:
                return variant
        return None
    gui.wait_for(lambda: found() is not None, 90)
    return found()


def press(title, button, seconds=60):
    """Presses a button of the installer's window (1 next/install/finish) or of a box; returns the box's
    text."""
    return gui.driver("dismiss", title, seconds, button)


def untick_run(states):
    """Unticks the finish page's choice to start the program; the state it had goes into states. False
    while the finish page is not there yet."""
    for title in (SETUP, SETUP + " "):
        lines = gui.driver("check-text", title, "Sorvane を実行(R)", 0, check=False)
        if lines in (["0"], ["1"]):
            states.append(lines[0])
            return True
    return False


def test_version_resource_manifest_and_symbols():
    pe, strings = version_strings(gui.PROGRAM)
    assert strings == {"CompanyName": "Sorvane Project", "FileDescription": strings["FileDescription"],
                       "FileVersion": VERSION, "LegalCopyright": strings["LegalCopyright"],
                       "ProductName": "Sorvane", "ProductVersion": VERSION}, strings
    assert strings["FileDescription"].startswith("Sorvane") and "Sorvane Project" in strings["LegalCopyright"]
    fixed = pe.VS_FIXEDFILEINFO[0]
    numbers = [int(n) for n in VERSION.split(".")]
    assert (fixed.FileVersionMS, fixed.FileVersionLS) == ((numbers[0] << 16) | numbers[1],
                                                          (numbers[2] << 16) | numbers[3])
    # The settings sheet's version page shows the same number.
    pe.parse_data_directories()
    resources = {entry.id: entry for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries}

    def resource_bytes(kind, name):
        for entry in resources[kind].directory.entries:
            if entry.id == name:
                data = entry.directory.entries[0].data.struct
                return pe.get_data(data.OffsetToData, data.Size)
        raise AssertionError("no resource %d/%d" % (kind, name))

    assert ("ver. " + VERSION).encode("utf-16-le") in resource_bytes(pefile.RESOURCE_TYPE["RT_DIALOG"], 109)
    manifest = resource_bytes(pefile.RESOURCE_TYPE["RT_MANIFEST"], 1).decode("utf-8")
    for needle in ('level="asInvoker"', ">true/pm<", ">PerMonitorV2, PerMonitor<", 'version="%s"' % VERSION):
        assert needle in manifest, needle
    # A Release build carries no symbols.
    assert pe.FILE_HEADER.PointerToSymbolTable == 0 and pe.FILE_HEADER.NumberOfSymbols == 0
    assert not [s.Name for s in pe.sections if s.Name.startswith(b".debug")]
    _, setup_strings = version_strings(INSTALLER)
    assert setup_strings["ProductVersion"] == VERSION and setup_strings["ProductName"] == "Sorvane", setup_strings


def test_installer_pages_files_and_uninstall_entry():
    clean()
    setup = subprocess.Popen(["wine", INSTALLER], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for name in ("welcome", "components", "folder"):
            title = page(SETUP)
            time.sleep(1.0)
            gui.screenshot("installer-" + name, title)
            press(title, 1)
        # The installation's last step writes the uninstall entry's size; then the finish page follows. (A
        # press before that, on the page still at work, would end the installer halfway.)
        gui.wait_for(lambda: "EstimatedSize" in (uninstall_entry() or {}), 120)
        time.sleep(2.0)
        title = page(SETUP)
        gui.screenshot("installer-finish", title)

        assert PROGRAM_FILES == set(os.listdir(FOLDER))
        with open(os.path.join(FOLDER, "sorvane.exe"), "rb") as installed, open(gui.PROGRAM, "rb") as built:
            assert installed.read() == built.read()
        assert os.path.exists(SHORTCUT) and not os.path.exists(STARTUP_SHORTCUT)
        entry = uninstall_entry()
        windows_folder = entry["InstallLocation"]
        assert windows_folder.endswith(r"\AppData\Local\Programs\Sorvane"), entry
        kilobytes = sum(os.path.getsize(os.path.join(FOLDER, name)) for name in os.listdir(FOLDER)) // 1024
        assert entry == {"DisplayName": "Sorvane", "DisplayVersion": VERSION, "Publisher": "Sorvane Project",
                         "DisplayIcon": windows_folder + r"\sorvane.exe,0", "InstallLocation": windows_folder,
                         "UninstallString": '"%s\\uninstall.exe"' % windows_folder,
                         "QuietUninstallString": '"%s\\uninstall.exe" /S' % windows_folder,
                         "NoModify": 1, "NoRepair": 1, "EstimatedSize": entry["EstimatedSize"]}, entry
        assert abs(entry["EstimatedSize"] - kilobytes) <= 4, (entry["EstimatedSize"], kilobytes)

        # The finish page offers to start the program, ticked. Here it is unticked: Wine 8.0's server
        # crashes now and then (SIGSEGV, seen under gdb) while the program makes its first start right
        # after an interactive installation, and takes every process with it. The first start is tested
        # by the tray test, a start from an installation by the silent test below.
        states = []
        gui.wait_for(lambda: untick_run(states), 60)
        assert states[0] == "1", states
        # Should the page that installs still show on a busy machine, a press there only moves on to the
        # finish page, which is then pressed in turn.
        deadline = time.monotonic() + 120
        while setup.poll() is None and time.monotonic() < deadline:
            for title in (SETUP, SETUP + " "):
                if gui.driver("exists", title) == ["1"]:
                    gui.driver("dismiss", title, 5, 1, check=False)
                    break
            try:
                setup.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
        assert setup.wait(timeout=1) == 0
        assert gui.driver("exists", gui.MAINWINDOW) == ["0"]
        assert not os.path.exists(os.path.join(FOLDER, "config.ini"))
    finally:
        if setup.poll() is None:
            setup.kill()
        clean()


def test_silent_install_over_the_running_program_then_silent_uninstall():
    clean()
    try:
        install()
        assert PROGRAM_FILES == set(os.listdir(FOLDER))
        assert os.path.exists(SHORTCUT) and not os.path.exists(STARTUP_SHORTCUT)
        port = t.free_port()
        with open(os.path.join(FOLDER, "config.ini"), "wb") as f:
            f.write(gui.ini_with(PORT_NUMBER_FOR_ACCEPT=port))
        start_from_shortcut(SHORTCUT)
        assert serves_download_page(port)
        with open(os.path.join(FOLDER, "config.ini"), "rb") as f:
            settings = f.read()

        # Over the running program, with the startup choice: the program is ended first; config.ini stays.
        install("/STARTUP")
        assert gui.driver("exists", gui.MAINWINDOW) == ["0"]
        t.wait_for_closed_port(port)
        with open(os.path.join(FOLDER, "config.ini"), "rb") as f:
            assert f.read() == settings
        assert os.path.exists(STARTUP_SHORTCUT)
        # A later installation keeps the choice.
        install()
        assert os.path.exists(STARTUP_SHORTCUT)

        start_from_shortcut(STARTUP_SHORTCUT)
        assert serves_download_page(port)
        logs = {name for name in os.listdir(FOLDER) if name.endswith((".log", ".access"))}
        assert logs, os.listdir(FOLDER)

        # The silent uninstaller ends the program and keeps the logs only.
        uninstall_silently()
        assert gui.driver("exists", gui.MAINWINDOW) == ["0"]
        assert set(os.listdir(FOLDER)) == logs
        assert not os.path.exists(SHORTCUT) and not os.path.exists(STARTUP_SHORTCUT)
    finally:
        clean()


def test_uninstaller_asks_about_the_logs():
    clean()
    try:
        install()
        with open(os.path.join(FOLDER, "config.ini"), "wb") as f:
            f.write(gui.ini_with(SERVER_AUTO_START=0))
        with open(os.path.join(FOLDER, "20250101.log"), "wb") as f:
            f.write(b"trace\r\n")
        uninstaller = subprocess.Popen(["wine", os.path.join(FOLDER, "uninstall.exe")], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        title = page(UNSETUP)
        time.sleep(1.0)
        gui.screenshot("uninstaller-confirm", title)
        press(title, 1)
        # The program's own option deletes config.ini and says so; then the question about the logs.
        assert gui.driver("dismiss", "アンインストール", 90) == ["設定ファイルを削除しました。"]
        time.sleep(1.0)
        gui.screenshot("uninstaller-logs")
        answer_no = 7
        question = press(UNSETUP, answer_no)
        assert "ログファイル" in question[0], question
        gui.wait_for(lambda: not os.path.exists(FOLDER))
        press(page(UNSETUP), 1)
        uninstaller.wait(timeout=60)
        assert uninstall_entry() is None and not os.path.exists(SHORTCUT)
    finally:
        clean()


gui.prepare_wine()
t.run_tests(globals())
