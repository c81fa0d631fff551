"""The page at /web/ in a real browser: headless Chromium, driven by Selenium, against the POSIX console
host. Through a relay that records what the browser sends (and can cut a connection, as a lost Wi-Fi
would), it opens the page, is refused with a wrong password, lists the root and shares with Japanese
names, opens a folder, and downloads a file of a few MiB and one of 100 MiB, the second broken off
half-way, and compares their bytes. Screenshots at a phone's size go to the folder given.
Usage: web_test.py SORVANE SCREENSHOT_FOLDER"""

import hashlib
import os
import socket
import sys
import threading
import time

from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import chromium  # noqa: E402
import relay  # noqa: E402
import sorvane_test as t  # noqa: E402
import webhost  # noqa: E402
from chromium import names  # noqa: E402
from webhost import click_name, downloaded, message, wait  # noqa: E402

SERVER = sys.argv[1]
SCREENSHOTS = sys.argv[2]
PASSWORD = "tarimuso"
MIB = 1024 * 1024
# The longest that the relay holds an answer for the picture of a download under way.
HOLD_SECONDS = 10
# The server's largest request; the browser's header and the envelope must fit in it together.
REQUEST_LIMIT = 1023
# What the page allows Chromium's header to take (BROWSER_HEADER_BUDGET in resources/web/transport.js).
HEADER_BUDGET = 640


def pattern(size, seed):
    """size bytes that no two offsets share, so a piece in the wrong place shows."""
    block = b"".join(hashlib.sha256(b"%s-%d" % (seed, i)).digest() for i in range(32768))  # 1 MiB
    return (block * (size // len(block) + 1))[:size]


class Relay(relay.Pump):
    """A relay in front of the server that keeps what the browser sent on each connection, holds the next
    answer that passes hold_at bytes until released, and cuts the next connection whose answer passes
    cut_at bytes (once each), as a lost Wi-Fi would."""

    def __init__(self, target_port):
        super().__init__(target_port, record=True)
        self.cut_at = None
        self.cuts = 0
        self.hold_at = None
        self.held = threading.Event()
        self.release = threading.Event()

    def answer(self, data, sink, state):
        sink.sendall(data)
        state["moved"] = moved = state.get("moved", 0) + len(data)
        if self.hold_at is not None and moved > self.hold_at:
            self.hold_at = None
            self.held.set()
            # Never as long as the page's stall deadline (30 s): this hold is a slow moment, not an outage.
            self.release.wait(HOLD_SECONDS)
        if self.cut_at is not None and moved > self.cut_at:
            with self.lock:
                self.cut_at = None
                self.cuts += 1
            return False
        return True


class Host(webhost.Host):
    """The console host publishing two shares with Japanese names (their CP932 forms hold 0x5C)."""

    def __init__(self):
        self.few = pattern(3 * MIB + 12345, b"few")
        self.large = pattern(100 * MIB, b"large")
        files = {"ソフト/予定表.txt": "予定\n".encode("cp932"), "ソフト/サブ/中身.txt": b"inner\n",
                 "ソフト/few.bin": self.few, "表計算/large.bin": self.large}
        super().__init__(SERVER, ("ソフト", "表計算"), files, password=PASSWORD)
        self.soft, self.sheet = self.shares


STARTED = time.monotonic()


def step(text):
    """Prints the step with the seconds since the start, so that a slow step shows in the test's output."""
    print("%6.1f s  %s" % (time.monotonic() - STARTED, text), flush=True)


def test_the_page_in_chromium():
    os.makedirs(SCREENSHOTS, exist_ok=True)
    with Host() as host, webhost.browser() as (driver, downloads):
        relay = Relay(host.port)
        origin = "http://127.0.0.1:%d" % relay.port
        step("the page")
        driver.get(origin + "/web")
        assert driver.current_url == origin + "/web/", driver.current_url

        step("a wrong password")
        # Same length as the right one, another first letter: its key number always differs.
        driver.find_element(By.ID, "password").send_keys("warimuso")
        driver.find_element(By.CSS_SELECTOR, "#login button").click()
        wait(driver, lambda: message(driver))
        # The server closes without an answer, and the page names both causes.
        assert "パスワードが違う" in message(driver) and "公開されていない" in message(driver), message(driver)

        step("the root")
        field = driver.find_element(By.ID, "password")
        field.clear()
        field.send_keys(PASSWORD)
        driver.find_element(By.CSS_SELECTOR, "#login button").click()
        wait(driver, lambda: names(driver) == ["ソフト", "表計算"])
        assert message(driver) == ""
        # A connection works: the page no longer says that it is not paired.
        assert not driver.find_element(By.ID, "pairing").is_displayed()

        step("a share and a folder")
        # Another client's connection idles after its answer: the page is served beside it, and the idle
        # connection stays open for its next request.
        idle = socket.create_connection(("127.0.0.1", host.port), timeout=30)
        assert t.post_command(host.port, "ls\t/\r\n", PASSWORD, connection=idle) is not None
        click_name(driver, "ソフト")
        wait(driver, lambda: names(driver) == ["..", "サブ", "few.bin", "予定表.txt"], timeout=20)
        assert t.post_command(host.port, "ls\t/\r\n", PASSWORD, connection=idle) is not None
        idle.close()
        assert driver.find_element(By.ID, "crumbs").text == "ルート / ソフト"
        click_name(driver, "サブ")
        wait(driver, lambda: names(driver) == ["..", "中身.txt"])
        click_name(driver, "..")
        wait(driver, lambda: "few.bin" in names(driver))
        driver.save_screenshot(os.path.join(SCREENSHOTS, "web-listing.png"))

        step("a few MiB")
        click_name(driver, "予定表.txt")  # a short text opens in the page, its CP932 decoded
        wait(driver, lambda: driver.find_element(By.ID, "viewer").is_displayed())
        assert driver.find_element(By.CSS_SELECTOR, "#viewer-body pre").text == "予定"
        driver.find_element(By.ID, "viewer-close").click()

        click_name(driver, "few.bin")
        assert downloaded(downloads, "few.bin", len(host.few)) == host.few

        step("100 MiB, broken off once")
        driver.find_element(By.LINK_TEXT, "ルート").click()
        click_name(driver, "表計算")
        relay.hold_at = 30 * MIB  # the answer stops for a while after 30 MiB, for the picture
        relay.cut_at = 60 * MIB  # and breaks off after 60 MiB; the page asks for the rest
        click_name(driver, "large.bin")
        relay.held.wait(60)
        wait(driver, lambda: float(driver.find_element(By.ID, "transfer-bar").get_attribute("value")) > 0.2
             and "残り" in driver.find_element(By.ID, "transfer-state").text)
        driver.save_screenshot(os.path.join(SCREENSHOTS, "web-download.png"))
        relay.release.set()
        assert downloaded(downloads, "large.bin", len(host.large)) == host.large
        assert relay.cuts == 1
        # The page says that it is saved.
        wait(driver, lambda: "保存しました" in driver.find_element(By.ID, "transfer-state").text)
        assert message(driver) == "", message(driver)
        driver.save_screenshot(os.path.join(SCREENSHOTS, "web-saved.png"))

        step("what Chromium sent")
        posts = [(header, body) for header, body in relay.requests() if header.startswith(b"POST ")]
        longest = max(posts, key=lambda post: len(post[0]))
        print("Chromium's command POST: %d header bytes, %d bytes in all with the longest body:\n%s"
              % (len(longest[0]), max(len(h) + len(b) for h, b in posts), longest[0].decode("latin1")), flush=True)
        assert all(len(header) <= HEADER_BUDGET for header, _ in posts)
        assert all(len(header) + len(body) <= REQUEST_LIMIT for header, body in posts)
        assert all(b"\r\nCookie:" not in header for header, _ in posts)
        # The referrer (which keeps WebKit's Origin from being "null") is the page's address, no fragment.
        referers = {line for header, _ in posts for line in header.split(b"\r\n") if line.lower().startswith(b"referer:")}
        assert referers <= {b"Referer: " + driver.current_url.split("#")[0].encode("ascii")}, referers
        commands = [t.decipher(body, PASSWORD) or b"<another password>" for _, body in posts]
        gets = [command for command in commands if command.startswith(b"get")]
        large = os.path.join(host.sheet, "large.bin").encode("cp932")
        assert gets[-2] == b"get\t" + large + b"\t0\r\n", gets
        assert gets[-1].startswith(b"get\t" + large + b"\t") and 0 < int(gets[-1].split(b"\t")[2]) <= 60 * MIB, gets

        problems = [entry["message"] for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
        # The refused command of the wrong password is the only failure that the console shows.
        assert all("ftp.cgi" in problem for problem in problems), problems
        requested = [header.split(b" ")[1] for header, _ in relay.requests()]
        assert set(requested) <= {b"/web", b"/web/", b"/ftp.cgi"}, requested

        step("the page on a wide screen")
        # On a PC's screen the page shows its own address, as text and as a QR code.
        chromium.resize(driver, 1280, 800, mobile=False)
        driver.refresh()
        wait(driver, lambda: driver.find_element(By.ID, "address").is_displayed())
        assert driver.find_element(By.ID, "address-text").text == origin + "/web/"
        assert driver.find_element(By.ID, "address-note").is_displayed(), "127.0.0.1 reaches only this PC"
        driver.save_screenshot(os.path.join(SCREENSHOTS, "web-wide.png"))

        step("a server that has gone")
        host.process.terminate()
        host.process.wait(timeout=60)
        driver.find_element(By.ID, "password").send_keys(PASSWORD)
        driver.find_element(By.CSS_SELECTOR, "#login button").click()
        wait(driver, lambda: message(driver))
        assert message(driver).startswith("サーバに接続できません。"), message(driver)

        log = t.today_log(host.folder, "access")
        assert b"[WEB CLIENT]     GET /web HTTP/1.1 \r\n" in log and b"[WEB CLIENT]     GET /web/ HTTP/1.1 \r\n" in log, log
        assert b"[INVALID REQ]" not in log, log


t.run_tests(globals())
