"""The page's sealed commands in a real browser: headless Chromium, driven by Selenium, against the POSIX
console host. The page opened at the pairing address keeps the key and drops it from the address bar,
lists the shares, keeps the folder through a reload, has a file of several chunks downloaded by the
browser itself through a ticket, byte for byte, refuses an answer with one changed byte (a relay in front
of the server changes it) and the authentic answer to another request (another folder's listing, another
file, a resumed download handed the answer from its start, with file contents sealed) and neither shows
nor saves it, shows the pairing code on a wide screen, and forgets the key when asked in its menu and
confirmed, after which it explains how to pair and offers the password. A pairing address never replaces a key silently: a new key
is kept only once it has listed the shares, and one other than the key kept is offered first; declined or
failing, the old pairing stays and works.
Usage: web_sealed_test.py SORVANE"""

import base64
import hashlib
import os
import sys
import time

from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import chromium  # noqa: E402
import relay  # noqa: E402
import sorvane_test as t  # noqa: E402
import webhost  # noqa: E402
from webhost import downloaded, kept_key, message, shown, wait  # noqa: E402

SERVER = sys.argv[1]
BIG = b"".join(hashlib.sha256(b"web-sealed-%d" % i).digest() for i in range(10000))  # 320,000 bytes: 5 chunks


class FlippingRelay(relay.Pump):
    """A relay in front of the server that, while armed, changes one byte in the body of the next
    /sealed.cgi answer, flip_at bytes after its header."""

    def __init__(self, target_port, flip_at):
        super().__init__(target_port)
        self.flip_at = flip_at
        self.armed = False
        self.flipped = 0

    def answer(self, data, sink, state):
        if self.armed:
            pending = state.get("pending", b"") + data
            head = pending.find(b"\r\n\r\n")
            if head < 0 or len(pending) <= head + 4 + self.flip_at:
                state["pending"] = pending
                return True
            changed = bytearray(pending)
            changed[head + 4 + self.flip_at] ^= 0x01
            self.armed = False
            self.flipped += 1
            data, state["pending"] = bytes(changed), b""
        sink.sendall(data)
        return True


class SwappingRelay(relay.Relay):
    """The relay with its sealed exchanges picked out, and answers handed in turn."""

    def sealed(self):
        return [(request, answer) for request, answer in self.exchanges if request.startswith(b"POST /sealed.cgi ")]

    def hand_in_turn(self, *answers):
        """The next sealed requests get these (a function of the answer, or bytes), one each, in turn."""
        queue = list(answers)

        def hand_over(request, answer):
            if not request.startswith(b"POST /sealed.cgi ") or not queue:
                return answer
            given = queue.pop(0)
            return given(answer) if callable(given) else given
        self.hand_over = hand_over


def sealed_host(files=(), seal_file_contents=False):
    """The console host publishing one share with big.bin and the files."""
    files = [("共有/big.bin", BIG)] + [("共有/" + name, content) for name, content in files]
    return webhost.Host(SERVER, ("共有",), files, prefix="sorvane-web-sealed-", seal_file_contents=seal_file_contents)


def test_the_paired_page_in_chromium():
    with sealed_host(files=(("メモ.txt", "見出し\n".encode("cp932")),)) as host, \
            webhost.browser() as (driver, downloads):
        # The second chunk's first bytes: the first chunk (the status byte and the file's start) opens, the
        # second does not.
        relay = FlippingRelay(host.port, 12 + 65552 + 10)
        origin = "http://127.0.0.1:%d" % relay.port
        driver.get(origin + "/web/#k=" + host.key)
        # The key is kept on the device and taken out of the address bar.
        wait(driver, lambda: chromium.names(driver) == ["共有"])
        assert driver.current_url == origin + "/web/", driver.current_url
        assert kept_key(driver) == host.key
        assert not shown(driver, "login") and not shown(driver, "pairing")

        chromium.click_name(driver, "共有")
        wait(driver, lambda: "big.bin" in chromium.names(driver))
        # The folder is in the address, and a reload stays there.
        assert "#d=" in driver.current_url, driver.current_url
        driver.refresh()
        wait(driver, lambda: "big.bin" in chromium.names(driver))
        # The file leaves by a ticket: the browser's own download saves it, and the page says so.
        chromium.click_name(driver, "big.bin")
        assert downloaded(downloads, "big.bin", len(BIG)) == BIG
        assert "ブラウザのダウンロード" in driver.find_element(By.ID, "notice").text
        os.remove(os.path.join(downloads, "big.bin"))

        # A text opens in the viewer over the folder (decoded from CP932); Back closes it and stays in the
        # folder, a second Back goes up.
        chromium.click_name(driver, "メモ.txt")
        wait(driver, lambda: shown(driver, "viewer") and "見出し" in driver.find_element(By.ID, "viewer-body").text)
        driver.back()
        wait(driver, lambda: not shown(driver, "viewer"))
        assert "big.bin" in chromium.names(driver) and "#d=" in driver.current_url, driver.current_url
        driver.back()
        wait(driver, lambda: chromium.names(driver) == ["共有"])
        chromium.click_name(driver, "共有")
        wait(driver, lambda: "big.bin" in chromium.names(driver))
        # Closed by its button, the viewer takes its history entry along: Back goes up at once.
        chromium.click_name(driver, "メモ.txt")
        wait(driver, lambda: shown(driver, "viewer"))
        driver.find_element(By.ID, "viewer-close").click()
        wait(driver, lambda: not shown(driver, "viewer"))
        time.sleep(0.5)
        assert "big.bin" in chromium.names(driver)
        driver.back()
        wait(driver, lambda: chromium.names(driver) == ["共有"])
        chromium.click_name(driver, "共有")
        wait(driver, lambda: "big.bin" in chromium.names(driver))

        # One changed byte in the answer to the ticket's request: refused, nothing saved.
        relay.flip_at = 12 + 4
        relay.armed = True
        chromium.click_name(driver, "big.bin")
        wait(driver, lambda: message(driver))
        assert "改ざん" in message(driver), message(driver)
        assert relay.flipped == 1
        time.sleep(1)
        assert not os.path.exists(os.path.join(downloads, "big.bin")), os.listdir(downloads)

        # Only sealed commands went out.
        log = t.today_log(host.folder, "access")
        assert b"[AUTH FAILED]" not in log, log

        # On a wide screen the page shows the pairing address, for another device.
        chromium.resize(driver, 1280, 800, mobile=False)
        driver.refresh()
        wait(driver, lambda: shown(driver, "address"))
        assert driver.find_element(By.ID, "address-text").text == origin + "/web/#k=" + host.key

        # Forgetting the key, from the menu and asked first: declined nothing changes; accepted the pairing
        # is explained, the password offered, and the key gone.
        driver.find_element(By.ID, "menu-button").click()
        driver.find_element(By.ID, "unpair").click()
        wait(driver, lambda: shown(driver, "confirm"))
        driver.find_element(By.ID, "confirm-cancel").click()
        assert not shown(driver, "confirm") and kept_key(driver) == host.key
        driver.find_element(By.ID, "menu-button").click()
        driver.find_element(By.ID, "unpair").click()
        driver.find_element(By.ID, "confirm-accept").click()
        wait(driver, lambda: shown(driver, "pairing") and shown(driver, "login"))
        assert kept_key(driver) is None
        driver.refresh()
        wait(driver, lambda: shown(driver, "pairing"))
        assert chromium.names(driver) == []
        # A well-formed key that the server does not know: its listing fails, so it is not kept, even as
        # the first key.
        other = base64.urlsafe_b64encode(os.urandom(32)).rstrip(b"=").decode("ascii")
        driver.get(origin + "/web/#k=" + other)
        wait(driver, lambda: message(driver))
        assert "ペアリングできませんでした" in message(driver) and "受け付けません" in message(driver), message(driver)
        assert kept_key(driver) is None
        assert shown(driver, "pairing") and driver.current_url == origin + "/web/", driver.current_url
        # The pairing address opened over the open page pairs it again.
        driver.get(origin + "/web/#k=" + host.key)
        wait(driver, lambda: chromium.names(driver) == ["共有"])
        assert driver.current_url == origin + "/web/", driver.current_url
        assert kept_key(driver) == host.key and not message(driver)

        # Another key over a working pairing, on a page opened afresh: asked, and declined the old key
        # stays and lists.
        driver.get("about:blank")
        driver.get(origin + "/web/#k=" + other)
        wait(driver, lambda: shown(driver, "offer"))
        assert "別の PC とペアリングしますか" in driver.find_element(By.ID, "offer").text
        assert driver.current_url == origin + "/web/", driver.current_url
        assert kept_key(driver) == host.key
        wait(driver, lambda: chromium.names(driver) == ["共有"])
        driver.find_element(By.ID, "offer-decline").click()
        assert not shown(driver, "offer") and kept_key(driver) == host.key
        chromium.click_name(driver, "共有")
        wait(driver, lambda: "big.bin" in chromium.names(driver))

        # Over the open page, accepted: the listing with the new key fails, the old key stays, the message
        # says why, and the old pairing still lists. The address keeps the folder shown, not the key.
        driver.get(origin + "/web/#k=" + other)
        wait(driver, lambda: shown(driver, "offer"))
        assert "#k=" not in driver.current_url and "#d=" in driver.current_url, driver.current_url
        driver.find_element(By.ID, "offer-accept").click()
        wait(driver, lambda: message(driver))
        assert "今のペアリングをそのまま使います" in message(driver) and "受け付けません" in message(driver), message(driver)
        assert not shown(driver, "offer") and kept_key(driver) == host.key
        driver.find_element(By.CSS_SELECTOR, "#crumbs a").click()
        wait(driver, lambda: chromium.names(driver) == ["共有"])
        assert not message(driver)

        # The kept key's own pairing address asks nothing and changes nothing, over the open page and
        # opened afresh.
        driver.get(origin + "/web/#k=" + host.key)
        wait(driver, lambda: driver.current_url == origin + "/web/")
        assert not shown(driver, "offer") and not message(driver) and chromium.names(driver) == ["共有"]
        driver.get("about:blank")
        driver.get(origin + "/web/#k=" + host.key)
        wait(driver, lambda: chromium.names(driver) == ["共有"])
        assert not shown(driver, "offer") and not message(driver) and kept_key(driver) == host.key



def test_an_answer_to_another_request_is_refused_in_chromium():
    # Two folders and two files alike in every length, so that only the answers' binding to their
    # requests tells them apart. File contents travel sealed too (no tickets), so the files come through
    # the page's download worker.
    files = (("甲/一.bin", b"the first file\n"), ("乙/二.bin", b"the other file\n"))
    with sealed_host(files=files, seal_file_contents=True) as host, SwappingRelay(host.port) as relay, \
            webhost.browser() as (driver, downloads):
        def open_folder(*names):
            for top in driver.find_elements(By.CSS_SELECTOR, "#crumbs a")[:1]:
                top.click()
            wait(driver, lambda: chromium.names(driver) == ["共有"])
            for name in names:
                chromium.click_name(driver, name)
                wait(driver, lambda: name not in chromium.names(driver) and chromium.names(driver))

        def refused(asked, handed):
            """Clicks asked with the relay handing over handed (in turn, one for each request): the page says
            the answer is broken, and saves nothing."""
            assert not message(driver), message(driver)
            sent = len(relay.sealed())
            relay.hand_in_turn(*handed)
            chromium.click_name(driver, asked)
            wait(driver, lambda: "改ざん" in message(driver))
            relay.hand_over = None
            assert len(relay.sealed()) == sent + len(handed), relay.sealed()[sent:]
            time.sleep(1)
            assert os.listdir(downloads) == [], os.listdir(downloads)

        driver.get("http://127.0.0.1:%d/web/#k=%s" % (relay.port, host.key))
        wait(driver, lambda: chromium.names(driver) == ["共有"])
        # Authentic answers, captured on their way: the listing of 甲, 一.bin, big.bin from offset 0.
        open_folder("共有", "甲")
        assert chromium.names(driver) == ["..", "一.bin"], chromium.names(driver)
        listing = relay.sealed()[-1][1]
        chromium.click_name(driver, "一.bin")
        downloaded(downloads, "一.bin", 15)
        first_file = relay.sealed()[-1][1]
        open_folder("共有")
        chromium.click_name(driver, "big.bin")
        assert downloaded(downloads, "big.bin", len(BIG)) == BIG
        big = relay.sealed()[-1][1]
        webhost.clear(downloads)

        # The listing of 乙 asked for, 甲's handed over: the page stays where it was.
        refused("乙", [listing])
        assert "一.bin" not in chromium.names(driver), chromium.names(driver)
        # 二.bin asked for, 一.bin's answer handed over.
        open_folder("共有", "乙")
        refused("二.bin", [first_file])
        # big.bin cut after its first chunk, and its resumed request handed the answer from offset 0.
        open_folder("共有")
        refused("big.bin", [lambda answer: answer[:answer.index(b"\r\n\r\n") + 4 + 12 + 65552 + 100], big])

        # With its own answers again, the page lists and downloads.
        open_folder("共有", "乙")
        assert chromium.names(driver) == ["..", "二.bin"]
        chromium.click_name(driver, "二.bin")
        assert downloaded(downloads, "二.bin", 15) == b"the other file\n"


t.run_tests(globals())
