#!/usr/bin/env python3
"""Benchmark of the page at /web/: its download throughput in headless Chromium, relative to
sorvane-client's for the same file from the same server, and the time to its first listing.

It is a measurement, not a test: it prints figures and asserts nothing about them.

What it does, on loopback and in a temporary folder that it removes at the end: writes one file of the
chosen size, starts a copy of sorvane publishing it, and in interleaved rounds downloads it with
sorvane-client and with the page in one browser (the password entered and the share opened once; each
round taps the file and is timed from the tap until the browser has written the whole file); checks
every copy's bytes, and prints the median throughput of each and the page's ratio to the client.

Then, in rounds of a fresh browser each, it opens the page at its pairing address, as a phone that reads
the QR code, and times it from the navigation until the listing of the shares is shown; the browser
reaches the server through a relay that counts the connections it opens and can give the link a round
trip (--rtt: on loopback a connection's setup costs nothing, on Wi-Fi a round trip or more). It prints the
medians: time to the first listing, how long its command took, and the connections opened per page load.

Usage: bench/web_bench.py [--sorvane PATH] [--client PATH] [--size MiB] [--rounds N]
                          [--listing-rounds N] [--rtt MS] [--workdir DIR]
Needs Debian's chromium, chromium-driver and python3-selenium (run it with /usr/bin/python3).
"""

import argparse
import hashlib
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "lib"))
import chromium  # noqa: E402
import relay  # noqa: E402
import webhost  # noqa: E402

from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

PASSWORD = "benchpass"
MIB = 1 << 20


def write_file(path, size):
    block = hashlib.sha256(b"bench").digest() * (MIB // 32)
    with open(path, "wb") as f:
        for _ in range(size // MIB):
            f.write(block)
    return hashlib.sha256(open(path, "rb").read()).hexdigest()


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def client_round(options, port, source, target):
    if os.path.exists(target):
        os.remove(target)
    start = time.perf_counter()
    subprocess.run([options.client, "--port", str(port), "--password", PASSWORD, "get", source, "-o", target],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def open_share(driver, origin, name):
    driver.get(origin + "/web/")
    WebDriverWait(driver, 30).until(lambda d: d.find_element(By.ID, "password").is_displayed())
    driver.find_element(By.ID, "password").send_keys(PASSWORD)
    driver.find_element(By.CSS_SELECTOR, "#login button").click()
    WebDriverWait(driver, 30).until(lambda d: chromium.names(d) == ["data"])
    chromium.click_name(driver, "data")
    WebDriverWait(driver, 30).until(lambda d: name in chromium.names(d))


def page_round(driver, downloads, name, size):
    webhost.clear(downloads)
    path = os.path.join(downloads, name)
    start = time.perf_counter()
    chromium.click_name(driver, name)
    while not (os.path.exists(path) and os.path.getsize(path) == size):
        time.sleep(0.01)
    seconds = time.perf_counter() - start
    # The page ends its transfer with 閉じる on its panel; closed, the panel is gone for the next round.
    WebDriverWait(driver, 60).until(lambda d: d.find_element(By.ID, "transfer-close").is_displayed())
    driver.find_element(By.ID, "transfer-close").click()
    WebDriverWait(driver, 60).until(lambda d: not d.find_element(By.ID, "transfer").is_displayed())
    return seconds, path


def download_rounds(options, port, share, name, size, expected, folder, downloads):
    """The interleaved download rounds of sorvane-client and the page; prints their throughput."""
    client_times, page_times = [], []
    target = os.path.join(folder, "client.bin")
    driver = chromium.start(downloads)
    try:
        open_share(driver, "http://127.0.0.1:%d" % port, name)
        for round_index in range(options.rounds):
            for who in ("client", "page") if round_index % 2 == 0 else ("page", "client"):
                if who == "client":
                    client_times.append(client_round(options, port, os.path.join(share, name), target))
                    assert digest(target) == expected, "sorvane-client's copy differs"
                else:
                    seconds, path = page_round(driver, downloads, name, size)
                    page_times.append(seconds)
                    assert digest(path) == expected, "the page's copy differs"
    finally:
        chromium.stop(driver)
    client_rate = size / MIB / statistics.median(client_times)
    page_rate = size / MIB / statistics.median(page_times)
    print("file: %d MiB, rounds: %d (median of each)" % (options.size, options.rounds))
    print("sorvane-client : %8.1f MiB/s" % client_rate)
    print("page (Chromium): %8.1f MiB/s   (%.2f x sorvane-client)" % (page_rate, page_rate / client_rate))


# Notes when the page's listing first has rows, in milliseconds after the navigation began.
LISTING_WATCH = """
window.sorvaneBenchListed = null;
new MutationObserver((changes, observer) => {
  const rows = document.getElementById('entries');
  if (rows && rows.children.length > 0) {
    window.sorvaneBenchListed = performance.now();
    observer.disconnect();
  }
}).observe(document, { childList: true, subtree: true });
"""

# The first command's resource timing: its duration, and whether it waited for a connection to be set up.
COMMAND_TIMING = """
const command = performance.getEntriesByType('resource').find((entry) => entry.name.endsWith('.cgi'));
return [command.responseEnd - command.fetchStart, command.connectEnd > command.fetchStart];
"""


class Link(relay.Listening):
    """A relay in front of the server that counts the connections the browser opens (opened), and gives
    them a round trip of rtt seconds: bytes arrive rtt/2 after they were sent, and a new connection's first
    bytes wait one round trip more, for the handshake that loopback completes at once."""

    def __init__(self, target_port, rtt):
        self.rtt = rtt
        super().__init__(target_port)

    def connection(self, browser):
        accepted = time.monotonic()
        time.sleep(self.rtt / 2)
        try:
            server = socket.create_connection(("127.0.0.1", self.target_port))
        except OSError:
            browser.close()
            return
        ends = []
        for source, sink, ready in ((browser, server, accepted + self.rtt), (server, browser, 0.0)):
            for sock in (source, sink):
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.pipe(source, sink, ready, ends, (browser, server))

    def pipe(self, source, sink, ready, ends, both):
        """Moves bytes from source to sink, each piece no sooner than rtt/2 after it came (and after ready)."""
        pieces = []
        arrived = threading.Condition()

        def read():
            while True:
                try:
                    data = source.recv(65536)
                except OSError:
                    data = b""
                with arrived:
                    pieces.append((max(time.monotonic(), ready) + self.rtt / 2, data))
                    arrived.notify()
                if not data:
                    return

        def write():
            while True:
                with arrived:
                    arrived.wait_for(lambda: pieces)
                    due, data = pieces.pop(0)
                time.sleep(max(0.0, due - time.monotonic()))
                try:
                    if not data:
                        sink.shutdown(socket.SHUT_WR)
                        break
                    sink.sendall(data)
                except OSError:
                    break
            ends.append(sink)
            if len(ends) == 2:
                for sock in both:
                    sock.close()

        threading.Thread(target=read, daemon=True).start()
        threading.Thread(target=write, daemon=True).start()


def listing_round(port, key, rtt, downloads):
    """Opens the pairing address in a fresh browser; gives the milliseconds to the first listing, those
    of its command, whether the command waited for a new connection, and the connections opened."""
    link = Link(port, rtt)
    driver = chromium.start(downloads)
    try:
        driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": LISTING_WATCH})
        driver.get("http://127.0.0.1:%d/web/#k=%s" % (link.port, key))
        listed = wait_for_listing(driver)
        command, waited = driver.execute_script(COMMAND_TIMING)
        time.sleep(0.5)  # a connection that the browser opens ahead, after the page settled, counts too
        return listed, command, waited, link.opened
    finally:
        chromium.stop(driver)
        link.close()


def running_browser(downloads):
    """A browser for listing_again(): it watches for the listing, and has shown a page once already."""
    driver = chromium.start(downloads)
    driver.execute_cdp_cmd("Network.enable", {})
    driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": LISTING_WATCH})
    driver.get("about:blank")
    return driver


def listing_again(driver, port, key):
    """Opens the pairing address in a browser that is already running (as a phone's usually is), with its
    cache emptied; gives the milliseconds to the first listing."""
    driver.get("about:blank")
    driver.execute_cdp_cmd("Network.clearBrowserCache", {})
    driver.get("http://127.0.0.1:%d/web/#k=%s" % (port, key))
    return wait_for_listing(driver)


def wait_for_listing(driver):
    """The page time at which LISTING_WATCH saw the listing of the shares."""
    WebDriverWait(driver, 30, poll_frequency=0.02).until(
        lambda d: d.execute_script("return window.sorvaneBenchListed") is not None)
    assert chromium.names(driver) == ["data"], chromium.names(driver)
    return driver.execute_script("return window.sorvaneBenchListed")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--sorvane", default=webhost.BUILT_SORVANE)
    parser.add_argument("--client", default=webhost.BUILT_CLIENT)
    parser.add_argument("--size", type=int, default=256, help="file size in MiB")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--listing-rounds", type=int, default=5, help="fresh browsers timed to the first listing")
    parser.add_argument("--rtt", type=float, default=0.0, help="round trip of the link in the listing rounds, ms")
    parser.add_argument("--workdir", default=None, help="where the temporary folder goes (default: the system's)")
    options = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="sorvane-web-bench-", dir=options.workdir)
    share = os.path.join(folder, "data")
    os.makedirs(share)
    downloads = os.path.join(folder, "downloads")
    os.makedirs(downloads)
    name = "file-%dMiB.bin" % options.size
    size = options.size * MIB
    expected = write_file(os.path.join(share, name), size)
    server = None
    try:
        server = webhost.Host(options.sorvane, (share,), password=PASSWORD, folder=folder)
        if options.rounds > 0:
            download_rounds(options, server.port, share, name, size, expected, folder, downloads)

        if options.listing_rounds > 0:
            rounds = [listing_round(server.port, server.key, options.rtt / 1000, downloads)
                      for _ in range(options.listing_rounds)]

            def median(index):
                return statistics.median(r[index] for r in rounds)

            print("first listing, paired page in a fresh browser (link rtt %g ms, median of %d):"
                  % (options.rtt, len(rounds)))
            print("  shown after  : %8.1f ms from the navigation" % median(0))
            print("  its command  : %8.1f ms (waited for a new connection in %d of %d)"
                  % (median(1), sum(1 for r in rounds if r[2]), len(rounds)))
            print("  connections  : %8g opened per page load" % median(3))
    finally:
        if server is not None:
            server.close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
