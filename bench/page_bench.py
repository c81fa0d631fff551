#!/usr/bin/env python3
"""Benchmark of the page at /web/ as a phone uses it, in headless Chromium on loopback: big downloads,
a seek in a big video, the time to the first listing, and the page's main thread meanwhile.

It is a measurement, not a test: it prints figures, names the targets they meet or miss, and asserts
nothing about them.

What it does, in a temporary folder that it removes at the end: writes a file of --size MiB (1 GiB by
default) and, with ffmpeg, a video of about --video-size MiB (H.264 in MP4 at a constant 100 Mbit/s,
padded with filler units so that it is big after a few seconds of encoding and costs the decoder no
more than an ordinary 720p video; VP8 in WebM of a noisy pattern when ffmpeg has no libx264; without
ffmpeg it says how to install it and uses the browser test's 8-second video). It
starts copies of sorvane publishing that folder: "after" (--sorvane), the same binary with
SEAL_FILE_CONTENTS=1 ("sealed"), and, with --before, an earlier build whose page downloads into memory.
Then in rounds, each round every measure once in another order (a quiet machine is not assumed; figures
are medians over the rounds, with the lowest and highest), each browser a fresh one, paired by the
server's access.key, with the shared folder open:
  1. curl -o of a fresh ticket's address (?dl=1); the browser's own download of another fresh ticket,
     started as the page starts it (an <a download> clicked in the page at /web/), timed from the click
     until the whole file is in the download folder; the earlier page's download of the same file (a tap
     on it in the listing: it comes sealed into memory and is saved from a Blob). For each browser: the
     growth of its memory, the sum of the PSS (/proc/PID/smaps_rollup) of the chromium processes under
     the driver, sampled every 100 ms, the peak less the value right before the start.
  2. The sealed server: a tap on the file in the page (it finds that the PC hands out no tickets and
     downloads in its worker), timed and sampled the same way, and sorvane-client's get of the file
     from that server. What bounds the page: the CPU time of each thread of the browser's processes and
     of the server across the round (from /proc/PID/task/*/stat), as a share of the round's time.
  3. A <video> made in the page at /web/ from a fresh ticket's address (inline): once its metadata has
     come, its currentTime is set to the middle and play() called; it times 'seeked', 'playing', and
     currentTime advancing past the middle, each from the moment currentTime was set. The same seek of
     the same file from nginx (Debian's, when installed) tells what the browser's own media pipeline
     costs on this machine.
  4. Long tasks of the page's main thread (a 'longtask' PerformanceObserver installed before the page's
     own script) during each browser download of 1 and 2: how many, and the longest.
Each copy's size is checked; its bytes wholly in the first round, in 64 pieces at random places after.
After the rounds, the first listing for the after and the before server, interleaved: timed from the
navigation to the pairing address until the listing of the shares is shown, in a fresh browser (its
renderer's start included: bench/web_bench.py's listing round) and in a browser that is already running
(a new navigation with the cache emptied, as a phone opens its bookmark).

Usage: bench/page_bench.py [--sorvane PATH] [--client PATH] [--before PATH] [--size MiB]
                           [--video-size MiB] [--rounds N] [--listing-rounds N]
                           [--parts download,sealed,video,listing] [--workdir DIR]
Needs Debian's chromium, chromium-driver, python3-selenium (run it with /usr/bin/python3), curl, and
ffmpeg for a big video. The before build: git worktree add ../before COMMIT, then configure and build
its sorvane target as for this tree, and give --before ../before/build/app/sorvane.
"""

import argparse
import filecmp
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "lib"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chromium  # noqa: E402
import sorvane_test as t  # noqa: E402
import web_bench  # noqa: E402
import webhost  # noqa: E402

from selenium.common.exceptions import TimeoutException  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

PASSWORD = "benchpass"
MIB = 1 << 20
PARTS = ("download", "sealed", "video", "listing")
SAMPLE_SECONDS = 0.1
CLOCK = os.sysconf("SC_CLK_TCK")
# Files over this size are confirmed in the page before it downloads them itself (LARGE_IN_PAGE_BYTES).
LARGE_IN_PAGE = 1 << 30
FIXTURE_VIDEO = os.path.join(ROOT, "tests", "fixtures", "video.webm")

# The main thread's long tasks from the start of the document, as [start, duration] in milliseconds.
LONG_TASK_WATCH = """
window.sorvaneBenchLong = [];
try {
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.sorvaneBenchLong.push([entry.startTime, entry.duration]);
  }).observe({ type: 'longtask', buffered: true });
} catch (error) {
  window.sorvaneBenchLong = null;
}
"""

# The browser's own download of a ticket's address, as the page starts it.
HAND_TO_BROWSER = """
const link = document.createElement('a');
link.href = arguments[0];
link.download = arguments[1];
link.rel = 'noopener';
document.body.append(link);
link.click();
link.remove();
"""

# A video from the address, seeked to its middle once its metadata has come; milliseconds after setting
# currentTime to 'seeked', 'playing' and to currentTime past the middle.
SEEK = """
const [url, done] = arguments;
const video = document.createElement('video');
video.muted = true;
video.playsInline = true;
video.preload = 'metadata';
document.body.append(video);
const once = (name) => new Promise((resolve) => video.addEventListener(name, resolve, { once: true }));
const finish = (result) => {
  clearTimeout(timer);
  video.pause();
  video.removeAttribute('src');
  video.load();
  video.remove();
  done(result);
};
const timer = setTimeout(() => finish({ error: 'no playback within 30 s', state: video.readyState }), 30000);
video.addEventListener('error', () => finish({ error: 'media error ' + (video.error && video.error.message) }));
const begun = performance.now();
video.src = url;
(async () => {
  await once('loadedmetadata');
  const metadata = performance.now() - begun;
  const middle = video.duration / 2;
  const seekAt = performance.now();
  const since = () => performance.now() - seekAt;
  const seeked = once('seeked').then(since);
  const playing = once('playing').then(since);
  video.currentTime = middle;
  video.play().catch(() => {});
  const advancing = new Promise((resolve) => {
    const check = () => (video.currentTime > middle + 0.04 ? resolve(since()) : setTimeout(check, 2));
    check();
  });
  finish({ metadata, duration: video.duration, seeked: await seeked, playing: await playing,
           advancing: await advancing });
})();
"""


# ---- the servers ----------------------------------------------------------------------------------

def start_server(label, binary, folder, share, seal=False):
    """A copy of a sorvane binary in a folder of its own below folder, publishing the share."""
    return webhost.Host(binary, (share,), password=PASSWORD, folder=os.path.join(folder, label), access_log=0,
                        seal_file_contents=seal)


def client(options, server, *args):
    """Runs sorvane-client with the server's key and a settings folder of the bench's own; its output."""
    return server.client(options.client, *args, home=options.client_home, timeout=600)


def ticket(options, server, path):
    """A fresh ticket's address for the file (for 127.0.0.1, which the browser and curl use too)."""
    return client(options, server, "ticket", path)


# ---- what /proc tells of the browser --------------------------------------------------------------

def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            stat = read("/proc/%s/stat" % entry)
            if stat:
                children.setdefault(int(stat.rsplit(")", 1)[1].split()[1]), []).append(int(entry))
    found, stack = [], [root]
    while stack:
        for child in children.get(stack.pop(), ()):
            found.append(child)
            stack.append(child)
    return found


def browser_pids(driver):
    """The chromium processes that the driver's chromedriver started, directly or not."""
    pids = []
    for pid in descendants(driver.service.process.pid):
        try:
            if os.path.basename(os.readlink("/proc/%d/exe" % pid)) == "chromium":
                pids.append(pid)
        except OSError:
            pass
    return pids


def pss_kib(pids):
    total = 0
    for pid in pids:
        for line in read("/proc/%d/smaps_rollup" % pid).splitlines():
            if line.startswith("Pss:"):
                total += int(line.split()[1])
                break
    return total


class MemoryWatch:
    """The browser's PSS every 100 ms from start() to stop(): before (at start) and peak."""

    def __init__(self, driver):
        self.driver = driver
        self.stopping = threading.Event()

    def start(self):
        self.before = self.peak = pss_kib(browser_pids(self.driver))
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stopping.wait(SAMPLE_SECONDS):
            self.peak = max(self.peak, pss_kib(browser_pids(self.driver)))

    def stop(self):
        self.stopping.set()
        self.thread.join()
        self.peak = max(self.peak, pss_kib(browser_pids(self.driver)))
        return (self.peak - self.before) / 1024


def process_kind(pid):
    # Chromium writes its arguments back as one line, separated by blanks.
    arguments = read("/proc/%d/cmdline" % pid).replace("\0", " ").split()
    kind = next((a.split("=", 1)[1] for a in arguments if a.startswith("--type=")), "browser")
    sub = next((a.split("=", 1)[1] for a in arguments if a.startswith("--utility-sub-type=")), "")
    if sub:
        kind = sub.split(".")[-1]
    return kind


def thread_ticks(pids, labels):
    """{(pid, tid): (label, CPU ticks)} of every thread of the processes; labels: {pid: label}."""
    ticks = {}
    for pid in pids:
        try:
            tids = os.listdir("/proc/%d/task" % pid)
        except OSError:
            continue
        for tid in tids:
            stat = read("/proc/%d/task/%s/stat" % (pid, tid))
            if not stat:
                continue
            name = stat[stat.index("(") + 1:stat.rindex(")")]
            fields = stat.rsplit(")", 1)[1].split()
            ticks[(pid, tid)] = ("%s: %s" % (labels[pid], name), int(fields[11]) + int(fields[12]))
    return ticks


class CpuWatch:
    """The CPU seconds of each thread (summed by process kind and thread name) of the browser and the
    server between start() and stop(), read every 100 ms so that a thread that ends meanwhile (a worker)
    counts with what it had used when last seen."""

    def __init__(self, driver, server):
        self.driver, self.server = driver, server
        self.stopping = threading.Event()

    def snapshot(self):
        pids = browser_pids(self.driver)
        labels = {pid: "chromium " + process_kind(pid) for pid in pids}
        labels[self.server.process.pid] = "sorvane"
        return thread_ticks(pids + [self.server.process.pid], labels)

    def start(self):
        self.first = self.snapshot()
        self.last = dict(self.first)
        self.began = time.perf_counter()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stopping.wait(SAMPLE_SECONDS):
            self.last.update(self.snapshot())

    def stop(self):
        self.stopping.set()
        self.thread.join()
        self.last.update(self.snapshot())
        wall = time.perf_counter() - self.began
        used = {}
        for key, (label, ticks) in self.last.items():
            used[label] = used.get(label, 0) + ticks - self.first.get(key, (label, 0))[1]
        return wall, sorted(((ticks / CLOCK, label) for label, ticks in used.items() if ticks > 0), reverse=True)


# ---- the browser ----------------------------------------------------------------------------------

def fresh_browser(downloads):
    driver = chromium.start(downloads)
    driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": LONG_TASK_WATCH})
    return driver


def open_share(driver, server, name):
    """The page paired by the server's key, with the share open and the file listed."""
    driver.get("http://127.0.0.1:%d/web/#k=%s" % (server.port, server.key))
    WebDriverWait(driver, 30, poll_frequency=0.05).until(lambda d: chromium.names(d) == ["data"])
    chromium.click_name(driver, "data")
    WebDriverWait(driver, 30, poll_frequency=0.05).until(lambda d: name in chromium.names(d))
    time.sleep(0.5)  # the page settles before the memory before is read


def long_tasks(driver, since, until):
    """(count, longest ms) of the main thread's long tasks that began between the two page times."""
    entries = driver.execute_script("return window.sorvaneBenchLong")
    if entries is None:
        return None
    durations = [duration for start, duration in entries if since <= start <= until]
    return len(durations), max(durations, default=0.0)


def wait_for_file(path, size, finished=None, timeout=900, grace=30):
    """The time at which the file is whole, or (when the page says that it is done but saves nothing
    within grace seconds) the time at which the page said so, negated."""
    deadline = time.monotonic() + timeout
    asked, done = 0.0, None
    while not (os.path.exists(path) and os.path.getsize(path) == size):
        now = time.monotonic()
        if now > deadline:
            raise RuntimeError("%s did not come whole within %d s" % (path, timeout))
        if finished is not None and done is None and now - asked > 0.5:
            asked = now
            if finished():
                done = time.perf_counter()
        if done is not None and time.perf_counter() - done > grace and not os.listdir(os.path.dirname(path)):
            return -done
        time.sleep(0.01)
    return time.perf_counter()


def check_copy(copy, source, whole):
    """The copy has the source's bytes: all of them, or 64 pieces of 64 KiB at random places."""
    size = os.path.getsize(source)
    assert os.path.getsize(copy) == size, "%s has %d bytes, not %d" % (copy, os.path.getsize(copy), size)
    if whole:
        assert filecmp.cmp(copy, source, shallow=False), "%s differs from the file" % copy
        return
    with open(copy, "rb") as a, open(source, "rb") as b:
        for _ in range(64):
            offset = random.randrange(0, max(1, size - 65536))
            a.seek(offset)
            b.seek(offset)
            assert a.read(65536) == b.read(65536), "%s differs at %d" % (copy, offset)


def browser_download(driver, downloads, name, size, start, server=None, finished=None):
    """Runs start() (which begins the download) and waits until the file is in the downloads folder
    (or, with finished(), until the page has said that it is done and then saved nothing for a while:
    "saved" is then False and the seconds those to the page's end). Gives its seconds, the browser's
    memory growth in MiB, the long tasks and, with the server, the CPU use of the threads."""
    webhost.clear(downloads)
    memory = MemoryWatch(driver)
    cpu = CpuWatch(driver, server) if server else None
    memory.start()
    if cpu:
        cpu.start()
    page_began = driver.execute_script("return performance.now()")
    began = time.perf_counter()
    start()
    ended = wait_for_file(os.path.join(downloads, name), size, finished)
    saved = ended > 0
    ended = abs(ended)
    growth = memory.stop()
    profile = cpu.stop() if cpu else None
    page_ended = driver.execute_script("return performance.now()")
    return {"seconds": ended - began, "growth": growth, "long": long_tasks(driver, page_began, page_ended),
            "profile": profile, "path": os.path.join(downloads, name), "saved": saved}


# ---- the measures ---------------------------------------------------------------------------------

class Bench:
    def __init__(self, options, folder, share, name, video):
        self.options, self.folder, self.share, self.name, self.video = options, folder, share, name, video
        self.source = os.path.join(share, name)
        self.size = os.path.getsize(self.source)
        self.downloads = os.path.join(folder, "downloads")
        os.makedirs(self.downloads)
        self.results = {}
        self.servers = {}
        self.first = set()
        self.nginx = None

    def record(self, kind, result):
        self.results.setdefault(kind, []).append(result)

    def verify(self, kind, path):
        check_copy(path, self.source, whole=kind not in self.first)
        self.first.add(kind)
        os.remove(path)

    def curl(self):
        url = ticket(self.options, self.servers["after"], self.source) + "?dl=1"
        target = os.path.join(self.folder, "curl.bin")
        began = time.perf_counter()
        subprocess.run(["curl", "-sS", "-o", target, url], check=True)
        self.record("curl", {"seconds": time.perf_counter() - began})
        self.verify("curl", target)

    def link(self):
        server = self.servers["after"]
        driver = fresh_browser(self.downloads)
        try:
            open_share(driver, server, self.name)
            url = ticket(self.options, server, self.source) + "?dl=1"
            result = browser_download(driver, self.downloads, self.name, self.size,
                                      lambda: driver.execute_script(HAND_TO_BROWSER, url, self.name))
        finally:
            chromium.stop(driver)
        self.record("link", result)
        self.verify("link", result["path"])

    def tap(self, kind):
        """A tap on the file in the page of the server of that kind (the before page, or the sealed one)."""
        server = self.servers[kind]
        driver = fresh_browser(self.downloads)
        try:
            open_share(driver, server, self.name)

            def start():
                chromium.click_name(driver, self.name)
                if self.size > LARGE_IN_PAGE and kind == "sealed":
                    WebDriverWait(driver, 30, poll_frequency=0.02).until(
                        lambda d: d.find_element(By.ID, "confirm").is_displayed())
                    d = driver.find_element(By.ID, "confirm-accept")
                    d.click()

            # The earlier page hides its panel when it is done; this one shows 閉じる then.
            panel = "transfer" if kind == "before" else "transfer-close"
            shown = []

            # The earlier page deciphers on its main thread, which can hold a question unanswered for the
            # whole transfer (or past the driver's script timeout): a full progress bar says it came whole.
            def finished():
                try:
                    displayed = driver.find_element(By.ID, panel).is_displayed()
                    whole = driver.execute_script("return document.getElementById('transfer-bar').value") >= 1
                except TimeoutException:  # busy deciphering, so still under way
                    shown.append(True)
                    return False
                shown.append(displayed or whole)
                return displayed == (kind == "sealed") and any(shown)

            result = browser_download(driver, self.downloads, self.name, self.size, start,
                                      server if kind == "sealed" else None, finished)
        finally:
            chromium.stop(driver)
        self.record(kind, result)
        if result["saved"]:
            self.verify(kind, result["path"])

    def sealed_client(self):
        target = os.path.join(self.folder, "client.bin")
        if os.path.exists(target):
            os.remove(target)
        began = time.perf_counter()
        client(self.options, self.servers["sealed"], "get", self.source, "-o", target)
        self.record("client", {"seconds": time.perf_counter() - began})
        self.verify("client", target)

    def seek(self):
        server = self.servers["after"]
        driver = fresh_browser(self.downloads)
        try:
            open_share(driver, server, self.name)
            url = ticket(self.options, server, self.video)
            driver.set_script_timeout(60)
            result = driver.execute_async_script(SEEK, url)
        finally:
            chromium.stop(driver)
        if "error" in result:
            raise RuntimeError("the video did not play: %s" % result)
        self.record("video", result)

    def seek_nginx(self):
        """The same seek from nginx, in its page of "not found" (no policy of ours)."""
        driver = fresh_browser(self.downloads)
        try:
            driver.get("http://127.0.0.1:%d/none" % self.nginx[1])
            driver.set_script_timeout(60)
            result = driver.execute_async_script(SEEK, "/" + os.path.basename(self.video))
        finally:
            chromium.stop(driver)
        if "error" in result:
            raise RuntimeError("the video did not play from nginx: %s" % result)
        self.record("video-nginx", result)

    def round(self, index):
        steps = []
        if "download" in self.options.parts:
            steps += [self.curl, self.link]
            if "before" in self.servers:
                steps.append(lambda: self.tap("before"))
        if "sealed" in self.options.parts:
            steps += [lambda: self.tap("sealed"), self.sealed_client]
        if "video" in self.options.parts:
            steps.append(self.seek)
            if self.nginx:
                steps.append(self.seek_nginx)
        shift = index % len(steps)
        order = steps[shift:] + steps[:shift]
        if index % 2:
            order.reverse()
        for step in order:
            step()


# ---- the report -----------------------------------------------------------------------------------

def spread(values, unit="", digits=1):
    values = sorted(values)
    form = "%%.%df" % digits
    return (form % statistics.median(values) + unit + "  (" + form % values[0] + "-" + form % values[-1] + ")")


def verdict(met):
    return "met" if met else "NOT met"


def report(bench):
    results, size = bench.results, bench.size
    rounds = len(next(iter(results.values()))) if results else 0
    print("\n%d MiB file, %d rounds; medians (lowest-highest)" % (size // MIB, rounds))

    def rate(kind):
        return statistics.median(size / MIB / r["seconds"] for r in results[kind])

    def long_text(kind):
        counts = [r["long"] for r in results[kind] if r["long"] is not None]
        if not counts:
            return "long tasks: not observed (no 'longtask' entries in this browser)"
        return "long tasks: %s, longest %s ms" % (spread([c for c, _ in counts], digits=0),
                                                   spread([m for _, m in counts], digits=0))

    def line(label, kind, reference=None):
        text = "  %-34s %s MiB/s" % (label, spread([size / MIB / r["seconds"] for r in results[kind]]))
        if reference:
            text += "   %.2f x %s" % (rate(kind) / rate(reference), reference)
        print(text)
        lost = sum(1 for r in results[kind] if not r.get("saved", True))
        if lost:
            print("  %-34s saved nothing in %d of %d rounds (the rate there: to the page's end)"
                  % ("", lost, len(results[kind])))
        if "growth" in results[kind][0]:
            print("  %-34s memory growth %s MiB; %s"
                  % ("", spread([r["growth"] for r in results[kind]], digits=0), long_text(kind)))

    if "curl" in results:
        line("curl -o, ticket", "curl")
        line("after: the browser's download", "link", "curl")
        if "before" in results:
            line("before: the page, into memory", "before", "curl")
        growth = statistics.median(r["growth"] for r in results["link"])
        longest = max((r["long"][1] for r in results["link"] if r["long"]), default=0.0)
        print("  target growth <= 64 MiB: %s; throughput >= 0.9 x curl: %s; no task > 100 ms: %s"
              % (verdict(growth <= 64), verdict(rate("link") >= 0.9 * rate("curl")), verdict(longest <= 100)))
    if "sealed" in results:
        print("SEAL_FILE_CONTENTS=1")
        line("sorvane-client get", "client")
        line("the page, in its worker", "sealed", "client")
        longest = max((r["long"][1] for r in results["sealed"] if r["long"]), default=0.0)
        print("  target no task > 100 ms: %s" % verdict(longest <= 100))
        middle = sorted(results["sealed"], key=lambda r: r["seconds"])[len(results["sealed"]) // 2]
        wall, used = middle["profile"]
        print("  CPU of the median round (%.1f s; %% of one core over the round):" % wall)
        for seconds, label in used[:8]:
            print("    %-46s %6.2f s  %4.0f %%" % (label, seconds, 100 * seconds / wall))
    if "video" in results:
        videos = results["video"]
        print("video: %s, %.0f s long; seek to the middle (ms after setting currentTime)"
              % (bench.video_note, videos[0]["duration"]))
        sources = [("ticket", "video")] + ([("nginx", "video-nginx")] if "video-nginx" in results else [])
        for label, kind in sources:
            print("  from %s:" % label)
            print("    metadata after src : %s ms" % spread([v["metadata"] for v in results[kind]], digits=0))
            print("    'seeked'           : %s ms" % spread([v["seeked"] for v in results[kind]], digits=0))
            print("    'playing'          : %s ms" % spread([v["playing"] for v in results[kind]], digits=0))
            print("    currentTime moving : %s ms" % spread([v["advancing"] for v in results[kind]], digits=0))
        print("  target playing < 1 s: %s" % verdict(statistics.median(v["playing"] for v in videos) < 1000))


def listing(bench, rounds):
    """The first listing, in a fresh browser (its start included) and in a running one (a new
    navigation with the cache emptied; each browser has shown the page once before), interleaved."""
    labels = [label for label in ("after", "before") if label in bench.servers]
    fresh = {label: [] for label in labels}
    again = {label: [] for label in labels}
    for index in range(rounds):
        for label in labels if index % 2 == 0 else reversed(labels):
            server = bench.servers[label]
            fresh[label].append(web_bench.listing_round(server.port, server.key, 0.0, bench.downloads)[0])
    running = {label: web_bench.running_browser(bench.downloads) for label in labels}
    try:
        for label in labels:
            web_bench.listing_again(running[label], bench.servers[label].port, bench.servers[label].key)
        for index in range(rounds):
            for label in labels if index % 2 == 0 else reversed(labels):
                server = bench.servers[label]
                again[label].append(web_bench.listing_again(running[label], server.port, server.key))
    finally:
        for driver in running.values():
            chromium.stop(driver)
    for title, times in (("a fresh browser", fresh), ("a running browser", again)):
        print("first listing, paired page in %s (median of %d, lowest-highest):" % (title, rounds))
        for label in labels:
            print("  %-7s %s ms" % (label, spread(times[label])))
        print("  target <= 200 ms: %s" % verdict(statistics.median(times["after"]) <= 200))


# ---- the fixture ----------------------------------------------------------------------------------

def write_file(path, size):
    block = os.urandom(MIB)
    with open(path, "wb") as f:
        for index in range(size // MIB):
            f.write(block[index % 997:] + block[:index % 997])


def make_video(folder, size_mib):
    """A video of about size_mib MiB in the folder; (its path, a line that describes it)."""
    if shutil.which("ffmpeg") is None:
        print("ffmpeg is missing (apt-get install ffmpeg): the seek is measured on the browser test's "
              "8-second video instead")
        path = os.path.join(folder, "video.webm")
        shutil.copy(FIXTURE_VIDEO, path)
        return path, "tests/fixtures/video.webm, %d KiB" % (os.path.getsize(path) // 1024)
    encoders = subprocess.run(["ffmpeg", "-hide_banner", "-encoders"], capture_output=True, text=True).stdout
    if " libx264 " in encoders:
        # A constant 100 Mbit/s, padded with filler units: as many bytes per second as a phone's 4K
        # video or more, and no more work for the decoder than an ordinary 720p video.
        path, codec = os.path.join(folder, "video.mp4"), "H.264 in MP4 at 100 Mbit/s (filler-padded)"
        arguments = ["-vf", "null", "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "100M", "-minrate", "100M",
                     "-maxrate", "100M", "-bufsize", "50M", "-x264-params", "nal-hrd=cbr:force-cfr=1",
                     "-pix_fmt", "yuv420p"]
    else:
        # libvpx pads nothing: noise makes the bytes (and costs the decoder more than an ordinary video).
        path, codec = os.path.join(folder, "video.webm"), "VP8 in WebM, noisy, at about 100 Mbit/s"
        arguments = ["-vf", "noise=alls=20:allf=t", "-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "16",
                     "-b:v", "100M", "-minrate", "100M", "-maxrate", "100M", "-auto-alt-ref", "0"]
    began = time.perf_counter()
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30"] +
                   arguments + ["-g", "30", "-an", "-fs", str(size_mib * MIB), path], check=True)
    note = "%s, 1280x720 at 30 frames/s, a key frame every second, %d MiB (made in %.0f s)" % (
        codec, os.path.getsize(path) // MIB, time.perf_counter() - began)
    return path, note


def start_nginx(folder, data):
    """nginx (Debian's) serving the folder, with the types of the videos; (process, port), or None."""
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    if not os.path.exists(nginx):
        print("nginx is missing (scripts/setup.sh bench installs it): the seek has no reference")
        return None
    prefix = os.path.join(folder, "nginx")
    os.makedirs(prefix)
    os.chmod(folder, 0o755)  # its workers run as another user
    port = t.free_port()
    with open(os.path.join(prefix, "nginx.conf"), "w") as f:
        f.write("""worker_processes 1;
daemon off;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log;
events {{ worker_connections 64; }}
http {{
    access_log off;
    sendfile on;
    tcp_nopush on;
    types {{ video/mp4 mp4; video/webm webm; }}
    default_type application/octet-stream;
    client_body_temp_path {prefix}/body;
    proxy_temp_path {prefix}/proxy;
    fastcgi_temp_path {prefix}/fastcgi;
    uwsgi_temp_path {prefix}/uwsgi;
    scgi_temp_path {prefix}/scgi;
    server {{
        listen 127.0.0.1:{port};
        root {data};
    }}
}}
""".format(prefix=prefix, port=port, data=data))
    process = subprocess.Popen([nginx, "-p", prefix, "-c", os.path.join(prefix, "nginx.conf")], cwd=prefix,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    t.wait_for_port(port, 30, process)
    return process, port


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--sorvane", default=webhost.BUILT_SORVANE)
    parser.add_argument("--client", default=webhost.BUILT_CLIENT)
    parser.add_argument("--before", default=None, help="an earlier sorvane, whose page downloads into memory")
    parser.add_argument("--size", type=int, default=1024, help="the file's size in MiB")
    parser.add_argument("--video-size", type=int, default=1024, help="the video's size in MiB (about)")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--listing-rounds", type=int, default=5)
    parser.add_argument("--parts", default=",".join(PARTS), help="of " + ",".join(PARTS))
    parser.add_argument("--workdir", default=None, help="where the temporary folder goes (default: the system's)")
    options = parser.parse_args()
    options.parts = options.parts.split(",")
    for part in options.parts:
        if part not in PARTS:
            parser.error("no part %r" % part)

    folder = tempfile.mkdtemp(prefix="sorvane-page-bench-", dir=options.workdir)
    options.client_home = os.path.join(folder, "client-settings")
    share = os.path.join(folder, "data")
    os.makedirs(share)
    bench = None
    try:
        name = "file-%dMiB.bin" % options.size
        write_file(os.path.join(share, name), options.size * MIB)
        video, video_note = (None, None)
        if "video" in options.parts:
            video, video_note = make_video(share, options.video_size)
        bench = Bench(options, folder, share, name, video)
        bench.video_note = video_note
        if "video" in options.parts:
            bench.nginx = start_nginx(folder, share)
        bench.servers["after"] = start_server("after", options.sorvane, folder, share)
        if "sealed" in options.parts:
            bench.servers["sealed"] = start_server("sealed", options.sorvane, folder, share, seal=True)
        if options.before:
            bench.servers["before"] = start_server("before", options.before, folder, share)
        timed_parts = [part for part in options.parts if part != "listing"]
        for index in range(options.rounds if timed_parts else 0):
            bench.round(index)
            print("round %d of %d done" % (index + 1, options.rounds), flush=True)
        if timed_parts:
            report(bench)
        if "listing" in options.parts and options.listing_rounds > 0:
            listing(bench, options.listing_rounds)
    finally:
        if bench is not None:
            for server in bench.servers.values():
                server.close()
            if bench.nginx:
                bench.nginx[0].terminate()
                bench.nginx[0].wait(timeout=30)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
