#!/usr/bin/env python3
"""Benchmark of the page at /web/: its download throughput in headless Chromium, relative to
sorvane-client's for the same file from the same server.

It is a measurement, not a test: it prints figures and asserts nothing about them.

What it does, on loopback and in a temporary folder that it removes at the end: writes one file of the
chosen size, starts a copy of sorvane publishing it, and in interleaved rounds downloads it with
sorvane-client and with the page in one browser (the password entered and the share opened once; each
round taps the file and is timed from the tap until the browser has written the whole file); checks
every copy's bytes, and prints the median throughput of each and the page's ratio to the client.

Usage: bench/web_bench.py [--sorvane PATH] [--client PATH] [--size MiB] [--rounds N] [--workdir DIR]
Needs Debian's chromium, chromium-driver and python3-selenium (run it with /usr/bin/python3).
"""

import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "lib"))
import chromium  # noqa: E402
import sorvane_test as t  # noqa: E402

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
    for left in os.listdir(downloads):
        os.remove(os.path.join(downloads, left))
    path = os.path.join(downloads, name)
    start = time.perf_counter()
    chromium.click_name(driver, name)
    while not (os.path.exists(path) and os.path.getsize(path) == size):
        time.sleep(0.01)
    seconds = time.perf_counter() - start
    WebDriverWait(driver, 60).until(lambda d: not d.find_element(By.ID, "transfer").is_displayed())
    return seconds, path


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--sorvane", default=os.path.join(ROOT, "build", "posix", "app", "sorvane"))
    parser.add_argument("--client", default=os.path.join(ROOT, "build", "posix", "client", "sorvane-client"))
    parser.add_argument("--size", type=int, default=256, help="file size in MiB")
    parser.add_argument("--rounds", type=int, default=3)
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
    port = t.free_port()
    shutil.copy(options.sorvane, os.path.join(folder, "sorvane"))
    t.write_config(folder, port=port, folders=(share,), password=PASSWORD)
    env = dict(os.environ, XDG_RUNTIME_DIR=folder, LANG="C.UTF-8")
    server = subprocess.Popen([os.path.join(folder, "sorvane")], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    driver = None
    try:
        t.wait_for_port(port, 30, server)
        client_times, page_times = [], []
        target = os.path.join(folder, "client.bin")
        driver = chromium.start(downloads)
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
        client_rate = size / MIB / statistics.median(client_times)
        page_rate = size / MIB / statistics.median(page_times)
        print("file: %d MiB, rounds: %d (median of each)" % (options.size, options.rounds))
        print("sorvane-client : %8.1f MiB/s" % client_rate)
        print("page (Chromium): %8.1f MiB/s   (%.2f x sorvane-client)" % (page_rate, page_rate / client_rate))
    finally:
        if driver is not None:
            chromium.stop(driver)
        server.terminate()
        server.wait(timeout=60)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
