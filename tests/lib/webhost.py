"""The page's tests and benchmarks against a real host: a copy of the POSIX console build in a folder of its
own, publishing shares on a free port of 127.0.0.1, and the helpers that read the page in a browser driven
by Selenium (Chromium or WebKitGTK, see browsers.py).
    with webhost.Host(SERVER, ["共有"], {"共有/a.txt": b"a\\n"}) as host, webhost.browser() as (driver, downloads):
        driver.get(host.origin + "/web/#k=" + host.key)
        webhost.wait(driver, lambda: chromium.names(driver) == ["共有"])"""

import contextlib
import functools
import os
import shutil
import subprocess
import tempfile
import time

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

import browsers
import chromium
import sorvane_test as t

PASSWORD = "tarimuso"
# Where the page keeps the pairing's key (resources/web/).
STORAGE_KEY = "sorvane.key"
BUILT_SORVANE = os.path.join(t.ROOT, "build", "posix", "app", "sorvane")
BUILT_CLIENT = os.path.join(t.ROOT, "build", "posix", "client", "sorvane-client")


def write_files(folder, files):
    """Writes the files, (path below the folder, bytes) pairs or a dict of them, making their folders."""
    for name, content in files.items() if isinstance(files, dict) else files:
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)


class Host:
    """The console host: a copy of server in folder (a temporary one of its own, removed by close(), when
    none is given) with a config.ini that publishes the shares (paths below the folder, made if missing,
    or absolute) on a free port; files are written below the folder before it starts."""

    def __init__(self, server, shares, files=(), password=PASSWORD, prefix="sorvane-web-", folder=None,
                 seal_file_contents=False, access_log=1):
        self.owned = folder is None
        self.folder = tempfile.mkdtemp(prefix=prefix) if folder is None else folder
        os.makedirs(self.folder, exist_ok=True)
        self.password = password
        self.shares = [os.path.join(self.folder, share) for share in shares]
        for share in self.shares:
            os.makedirs(share, exist_ok=True)
        write_files(self.folder, files)
        self.port = t.free_port()
        binary = os.path.join(self.folder, "sorvane")
        shutil.copy(server, binary)
        t.write_config(self.folder, port=self.port, folders=self.shares, password=password, access_log=access_log)
        if seal_file_contents:  # the last section of the file is [SERVER_SETTING]
            with open(os.path.join(self.folder, "config.ini"), "ab") as f:
                f.write(b"SEAL_FILE_CONTENTS=1\r\n")
        env = dict(os.environ, XDG_RUNTIME_DIR=self.folder, LANG="C.UTF-8")
        self.process = subprocess.Popen([binary], cwd=self.folder, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            t.wait_for_port(self.port, 30, self.process)
        except BaseException:
            Host.close(self)
            raise

    @property
    def share(self):
        """The first share's path (a host of one share has just that one)."""
        return self.shares[0]

    @property
    def origin(self):
        """Where the browser reaches the host."""
        return "http://127.0.0.1:%d" % self.port

    @functools.cached_property
    def key(self):
        """The key of the host's pairing address, from the access.key that it writes as it starts."""
        path = os.path.join(self.folder, "access.key")
        deadline = time.monotonic() + 10
        while not os.path.exists(path) and time.monotonic() < deadline:
            time.sleep(0.05)
        with open(path) as f:
            return f.read().strip()

    def client(self, client, *args, home=None, timeout=60):
        """Runs sorvane-client against the host with its key, its settings in home (the host's folder by
        default) and none from the environment; gives its output, and fails unless it succeeded."""
        env = dict(os.environ, LANG="C.UTF-8", XDG_CONFIG_HOME=home or self.folder)
        env.pop("SORVANE_KEY", None)
        env.pop("SORVANE_PASSWORD", None)
        result = subprocess.run([client, "--port", str(self.port), "--key", self.key] + list(args), env=env,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        assert result.returncode == 0, "sorvane-client %s: exit %d, %s" % (
            args[0], result.returncode, result.stderr.decode("utf-8", "replace"))
        return result.stdout.decode("utf-8").strip()

    def access_log(self):
        """Today's access log, as text."""
        return t.today_log(self.folder, "access").decode("cp932", "replace")

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.owned:
            shutil.rmtree(self.folder, ignore_errors=True)


# ---- the page in the browser ----------------------------------------------------------------------

@contextlib.contextmanager
def browser(engine="chromium"):
    """A browser of the engine (browsers.ENGINES) whose downloads go into a temporary folder of its own:
    (driver, that folder), both gone after the block."""
    downloads = tempfile.mkdtemp(prefix="sorvane-downloads-")
    try:
        driver = browsers.start(engine, downloads)
        try:
            yield driver, downloads
        finally:
            browsers.stop(driver)
    finally:
        shutil.rmtree(downloads, ignore_errors=True)


def wait(driver, what, timeout=60, message=None, poll=0.1):
    """Waits until what() gives something true, and gives it; fails with message after timeout seconds."""
    return WebDriverWait(driver, timeout, poll_frequency=poll).until(lambda d: what(), message)


def shown(driver, element_id):
    return driver.find_element(By.ID, element_id).is_displayed()


def message(driver):
    """The page's message, "" while it shows none."""
    element = driver.find_element(By.ID, "message")
    return element.text if element.is_displayed() else ""


def shown_text(driver, element_id):
    """The text of the page's element when it is shown, else "" (read in the page, as every engine has it)."""
    return driver.execute_script("const e = document.getElementById(arguments[0]); return e.hidden ? '' : e.textContent",
                                 element_id)


def kept_key(driver):
    """The key that the page keeps on the device, None without one."""
    return driver.execute_script("return localStorage.getItem(arguments[0])", STORAGE_KEY)


def click_name(driver, name):
    """Clicks the listing's entry of that name once it is listed."""
    wait(driver, lambda: name in chromium.names(driver))
    chromium.click_name(driver, name)


def downloaded(folder, name, size, timeout=300):
    """The bytes of the file that the browser saved into the folder under the name, once whole."""
    path = os.path.join(folder, name)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.isfile(path) and os.path.getsize(path) == size:
            time.sleep(0.2)  # the browser may still rename or close it
            with open(path, "rb") as f:
                return f.read()
        time.sleep(0.1)
    raise AssertionError("%s was not saved whole (%s)" % (name, os.listdir(folder)))


def clear(folder):
    """Removes what the browser saved into the folder."""
    for left in os.listdir(folder):
        os.remove(os.path.join(folder, left))
