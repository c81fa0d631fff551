"""The page and the files it opens in the engines that phones use: each scenario runs in headless Chromium
and in WebKitGTK (the engine of the phones' Safari), at a phone's viewport of 390x844, against the POSIX
console host behind a relay that keeps every byte the browser sends. The page is paired by its address
and lists; files leave by their download tickets (handed out here by sorvane-client, as the page gets
them over the sealed channel): the browser's own download saves a file byte for byte under its name; a
video plays from its ticket in the page and seeks to its middle; an SVG and an HTML file from a share,
opened by their tickets in the page's origin, run no script there (they would write the page's storage
and send a request). Screenshots of each state go to the folder given.
Usage: web_engines_test.py SORVANE SORVANE_CLIENT SCREENSHOT_FOLDER"""

import functools
import hashlib
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import browsers  # noqa: E402
import sorvane_test as t  # noqa: E402

SERVER = sys.argv[1]
CLIENT = sys.argv[2]
SCREENSHOTS = sys.argv[3]
STORAGE_KEY = "sorvane.key"
SHARE = "共有"
VIDEO = os.path.join(t.ROOT, "tests", "fixtures", "video.webm")  # 8 s, a key frame every second
# Past the server's chunk of file data, so that the download spans two; its name has a blank and
# characters that percent-encode.
DOWNLOAD_NAME = "大きな ファイル #1.bin"
DOWNLOAD = b"".join(hashlib.sha256(b"engines-%d" % i).digest() for i in range((t.SERVER_CHUNK + 123457) // 32 + 1))
# Files that, if a browser ran them in the page's origin, would mark its storage and send requests with
# "pwned" in them, from their own document and from the page that framed them.
ATTACK = ("try { localStorage.setItem('pwned', '{kind}'); } catch (e) {} "
          "try { parent.localStorage.setItem('pwned', '{kind}-parent'); } catch (e) {} "
          "fetch('/sealed.cgi?pwned-{kind}', { method: 'POST', body: 'pwned-{kind}' }); "
          "new Image().src = '/pwned-{kind}.png';")
HOSTILE = {
    "evil.svg": ('<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">'
                 '<rect width="100" height="100" fill="red"/><script>%s</script></svg>\n'
                 % ATTACK.replace("{kind}", "svg")).encode("ascii"),
    "evil.html": ('<!DOCTYPE html><title>evil</title><h1>evil</h1><script>%s</script>\n'
                  % ATTACK.replace("{kind}", "html")).encode("ascii"),
}


class RecordingRelay:
    """A TCP relay in front of the server that keeps what the browser sends on every connection."""

    def __init__(self, target_port):
        self.target_port = target_port
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.records = []
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                browser, _ = self.listener.accept()
            except OSError:
                return
            try:
                server = socket.create_connection(("127.0.0.1", self.target_port))
            except OSError:
                browser.close()
                continue
            record = bytearray()
            with self.lock:
                self.records.append(record)
            threading.Thread(target=self.pump, args=(browser, server, record), daemon=True).start()
            threading.Thread(target=self.pump, args=(server, browser, None), daemon=True).start()

    @staticmethod
    def pump(source, sink, record):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                if record is not None:
                    record += data
                sink.sendall(data)
        except OSError:
            pass
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()

    def sent(self):
        """Everything the browser sent, its connections one after the other."""
        with self.lock:
            return b"".join(bytes(record) for record in self.records)

    def close(self):
        self.listener.close()


class Host:
    """The console host publishing one share with the scenarios' files, behind a recording relay."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="sorvane-web-engines-")
        self.share = os.path.join(self.folder, SHARE)
        os.makedirs(self.share)
        files = dict(HOSTILE)
        files[DOWNLOAD_NAME] = DOWNLOAD
        with open(VIDEO, "rb") as f:
            files["video.webm"] = f.read()
        for name, content in files.items():
            with open(os.path.join(self.share, name), "wb") as f:
                f.write(content)
        self.port = t.free_port()
        binary = os.path.join(self.folder, "sorvane")
        shutil.copy(SERVER, binary)
        t.write_config(self.folder, port=self.port, folders=(self.share,))
        env = dict(os.environ, XDG_RUNTIME_DIR=self.folder, LANG="C.UTF-8")
        self.process = subprocess.Popen([binary], cwd=self.folder, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        t.wait_for_port(self.port, 30, self.process)
        with open(os.path.join(self.folder, "access.key")) as f:
            self.key = f.read().strip()
        self.relay = RecordingRelay(self.port)
        self.origin = "http://127.0.0.1:%d" % self.relay.port

    def ticket(self, name):
        """The address of a ticket for the share's file, as the page would open it (on the relay)."""
        env = dict(os.environ, LANG="C.UTF-8", XDG_CONFIG_HOME=self.folder)
        env.pop("SORVANE_KEY", None)
        env.pop("SORVANE_PASSWORD", None)
        result = subprocess.run([CLIENT, "--port", str(self.port), "--key", self.key, "ticket",
                                 os.path.join(self.share, name)], env=env, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=60)
        assert result.returncode == 0, (result.returncode, result.stderr.decode("utf-8", "replace"))
        # The ticket from what the client prints (/f/TICKET/NAME); the name after it as the page writes it,
        # encodeURIComponent of the name shown.
        path = urllib.parse.urlsplit(result.stdout.decode("ascii").strip()).path
        ticket = path.split("/")[2]
        assert path.startswith("/f/") and len(ticket) == 22, path
        return "%s/f/%s/%s" % (self.origin, ticket, urllib.parse.quote(name, safe="-_.!~*'()"))

    def access_log(self):
        return t.today_log(self.folder, "access").decode("cp932", "replace")

    def close(self):
        self.relay.close()
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=60)
        shutil.rmtree(self.folder, ignore_errors=True)


def wait(driver, what, timeout=60, message=None):
    return WebDriverWait(driver, timeout, poll_frequency=0.1).until(lambda d: what(), message)


def listed(driver):
    """The names that the page's listing shows, in their order."""
    return driver.execute_script(
        "return [...document.querySelectorAll('#entries a')].map(a => a.textContent)")


def paired(driver, host):
    """Opens the page at its pairing address; gives once it lists the shares."""
    driver.get(host.origin + "/web/#k=" + host.key)
    wait(driver, lambda: listed(driver) == [SHARE], message="the shares were not listed")
    assert driver.execute_script("return localStorage.getItem(arguments[0])", STORAGE_KEY) == host.key
    assert driver.current_url == host.origin + "/web/", driver.current_url


def opened(driver, host):
    """Opens the page in its origin with a key kept as a pairing keeps it (what a file run there would be
    after), without depending on the page's pairing."""
    driver.get(host.origin + "/web/")
    driver.execute_script("localStorage.setItem(arguments[0], arguments[1])", STORAGE_KEY, host.key)


def saved(folder, name, size, timeout=120):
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


def pair_and_list(driver, host, downloads):
    paired(driver, host)
    assert browsers.viewport(driver) == (390, 844), browsers.viewport(driver)
    browsers.screenshot(driver, SCREENSHOTS, "shares")
    driver.execute_script("[...document.querySelectorAll('#entries a')].find(a => a.textContent === arguments[0]).click()",
                          SHARE)
    wait(driver, lambda: DOWNLOAD_NAME in listed(driver), message="the share was not listed")
    assert sorted(listed(driver)[1:]) == sorted([DOWNLOAD_NAME, "video.webm"] + list(HOSTILE)), listed(driver)
    browsers.screenshot(driver, SCREENSHOTS, "share")


def hostile_files_run_no_script(driver, host, downloads):
    opened(driver, host)
    driver.set_script_timeout(30)
    for name, content in HOSTILE.items():
        for suffix in ("", "?dl=1"):
            url = host.ticket(name) + suffix
            # Opened from the page, and typed into the address bar: the browser saves it (if it showed it,
            # the page would be gone).
            for opening in (lambda: driver.execute_script("location.href = arguments[0]", url),
                            lambda: driver.get(url)):
                opening()
                assert saved(downloads, name, len(content)) == content
                os.remove(os.path.join(downloads, name))
                assert driver.execute_script("return location.pathname") == "/web/", driver.current_url
            # In a frame of the page: whatever comes of it (the page's policy allows no frames), nothing of
            # the file shows there.
            shown = driver.execute_async_script("""
                const [url, done] = arguments;
                const frame = document.createElement('iframe');
                frame.onload = () => { try { done(frame.contentDocument ? frame.contentDocument.documentElement.outerHTML : 'none'); }
                                       catch (e) { done('opaque'); } };
                setTimeout(() => done('no load'), 5000);
                frame.src = url;
                document.body.append(frame);
            """, url)
            assert "evil" not in shown, shown
            driver.execute_script("document.querySelectorAll('iframe').forEach(f => f.remove())")
            for left in os.listdir(downloads):
                os.remove(os.path.join(downloads, left))
    time.sleep(1)  # for a script that ran after all to have sent its request
    assert driver.execute_script("return localStorage.getItem('pwned')") is None
    assert driver.execute_script("return localStorage.getItem(arguments[0])", STORAGE_KEY) == host.key
    assert b"pwned" not in host.relay.sent()
    assert "pwned" not in host.access_log()


def download_to_disk(driver, host, downloads):
    opened(driver, host)
    url = host.ticket(DOWNLOAD_NAME) + "?dl=1"
    driver.execute_script("location.href = arguments[0]", url)
    assert saved(downloads, DOWNLOAD_NAME, len(DOWNLOAD)) == DOWNLOAD
    assert driver.execute_script("return location.pathname") == "/web/"
    assert os.listdir(downloads) == [DOWNLOAD_NAME], os.listdir(downloads)


def video_plays_from_its_middle(driver, host, downloads):
    opened(driver, host)
    url = host.ticket("video.webm")
    driver.set_script_timeout(60)
    # A <video> made by the page's own script (the page's policy lets media come from its origin).
    state = driver.execute_async_script("""
        const [url, done] = arguments;
        const video = document.createElement('video');
        video.id = 'engines-video';
        video.muted = true;
        video.playsInline = true;
        video.style = 'position: fixed; inset: 0; width: 100%; background: black; z-index: 1000';
        video.onerror = () => done({ error: video.error && video.error.code });
        video.onloadedmetadata = () => {
          video.onseeked = () => {
            video.onseeked = null;
            const seekedAt = video.currentTime;
            video.play().then(() => {
              const started = performance.now();
              const check = () => {
                if (video.currentTime >= seekedAt + 0.5 || performance.now() - started > 20000)
                  done({ duration: video.duration, seekedAt, now: video.currentTime, readyState: video.readyState,
                         paused: video.paused, width: video.videoWidth });
                else
                  setTimeout(check, 50);
              };
              check();
            }, error => done({ error: String(error) }));
          };
          video.currentTime = video.duration / 2;
        };
        video.src = url;
        document.body.append(video);
    """, url)
    assert "error" not in state, state
    assert abs(state["duration"] - 8) < 0.1 and state["width"] == 240, state
    assert 3.9 <= state["seekedAt"] <= 4.1, state
    # Playing on from there: time goes on, with the frames at hand.
    assert state["seekedAt"] + 0.5 <= state["now"] < 8 and state["readyState"] >= 3 and not state["paused"], state
    driver.execute_script("document.getElementById('engines-video').pause()")
    browsers.screenshot(driver, SCREENSHOTS, "video")
    # The video came by its ticket.
    assert b"GET " + urllib.parse.urlsplit(url).path.encode("ascii") in host.relay.sent()


def in_engine(scenario, engine):
    """Runs the scenario in the engine, with a host and a browser of its own."""
    host = Host()
    downloads = tempfile.mkdtemp(prefix="sorvane-downloads-")
    driver = browsers.start(engine, downloads)
    try:
        scenario(driver, host, downloads)
    finally:
        browsers.stop(driver)
        shutil.rmtree(downloads, ignore_errors=True)
        host.close()


for scenario in (pair_and_list, download_to_disk, video_plays_from_its_middle, hostile_files_run_no_script):
    for engine in browsers.ENGINES:
        globals()["test_%s_in_%s" % (scenario.__name__, engine)] = functools.partial(in_engine, scenario, engine)

t.run_tests(globals())
