"""The page and the files it opens, in the engines that phones use: each scenario runs in headless Chromium
and in WebKitGTK (the engine of the phones' Safari) at a phone's viewport of 390x844, against the POSIX
console host behind a relay that keeps every byte the browser sends. The page pairs by its address and
lists; folders and files with blanks open; texts (CP932) and photos show in the viewer by their tickets,
over the list where the user is, also at the end of a long folder; Back closes the viewer and goes up
where the user came from, and a reload stays; a tap on a file hands it to the browser's own download,
which saves it byte for byte under its name; a video plays in the viewer from its ticket and seeks to
its middle. An SVG and an HTML file from a share, opened by their tickets in the page's origin (from
the page, from the address bar, in a frame; tickets handed out by sorvane-client) or tapped in the
listing, run no script there: they would mark the page's storage and send requests. Screenshots of each
state go to the folder given.
Usage: web_engines_test.py SORVANE SORVANE_CLIENT SCREENSHOT_FOLDER"""

import functools
import hashlib
import os
import struct
import sys
import time
import urllib.parse
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import browsers  # noqa: E402
import relay  # noqa: E402
import sorvane_test as t  # noqa: E402
import webhost  # noqa: E402
from chromium import names  # noqa: E402
from webhost import STORAGE_KEY, downloaded, kept_key, shown_text, wait  # noqa: E402

SERVER = sys.argv[1]
CLIENT = sys.argv[2]
SCREENSHOTS = sys.argv[3]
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


TRIP = "旅行 写真"  # a folder with a blank, holding files with blanks
DAY = "二日目"
MANY = "たくさん"  # a long folder, to open a photo from its end
NOTE = "旅行の予定\r\n一日目: 海と空\r\n".encode("cp932")  # 予 is 0x97 0x5C in CP932


def png(width, height, seed):
    """A PNG picture of the size: a colour gradient of its own for each seed."""
    rows = b"".join(b"\x00" + b"".join(bytes(((x * 255 // width + seed * 50) % 256, y * 255 // height, seed * 90 % 256))
                                        for x in range(width))
                    for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


class Host(webhost.Host):
    """The console host publishing one share with the scenarios' files, behind a relay that keeps what the
    browser sends; origin is the relay's."""

    def __init__(self):
        files = dict(HOSTILE)
        files[DOWNLOAD_NAME] = DOWNLOAD
        with open(VIDEO, "rb") as f:
            files["video.webm"] = f.read()
        files[TRIP + "/メモ 1.txt"] = NOTE
        files[TRIP + "/海 と 空.png"] = png(300, 200, 1)
        files[TRIP + "/" + DAY + "/夜.png"] = png(200, 300, 2)
        for i in range(120):
            files[MANY + "/%03d.png" % i] = png(60, 40, i % 5)
        super().__init__(SERVER, (SHARE,), {SHARE + "/" + name: content for name, content in files.items()},
                         prefix="sorvane-web-engines-")
        self.relay = relay.Pump(self.port, record=True)

    @property
    def origin(self):
        return "http://127.0.0.1:%d" % self.relay.port

    def ticket(self, name):
        """The address of a ticket for the share's file, as the page would open it (on the relay)."""
        # The ticket from the address that the client prints, followed by the name as the page writes it
        # (encodeURIComponent of the name shown).
        path = urllib.parse.urlsplit(self.client(CLIENT, "ticket", os.path.join(self.share, name))).path
        ticket = path.split("/")[2]
        assert path.startswith("/f/") and len(ticket) == 22, path
        return "%s/f/%s/%s" % (self.origin, ticket, urllib.parse.quote(name, safe="-_.!~*'()"))

    def close(self):
        self.relay.close()
        super().close()


def click(driver, name):
    """Taps the middle of the listing's row of that name (the whole row is the link)."""
    row = driver.execute_script(
        "return [...document.querySelectorAll('#entries li')].find(li => li.querySelector('a') &&"
        " li.querySelector('a').textContent === arguments[0])", name)
    assert row is not None, (name, names(driver))
    row.click()


def enter(driver, name, inside):
    """Opens the folder of that name; gives once the listing shows the name inside it."""
    click(driver, name)
    wait(driver, lambda: inside in names(driver), message="%s did not list %s" % (name, inside))


def viewer(driver):
    """What the viewer shows: None when it is closed, else (its name, the tag of what it holds)."""
    return driver.execute_script("""
        const viewer = document.getElementById('viewer');
        if (viewer.hidden) return null;
        const shown = document.querySelector('#viewer-body > *');
        return [document.getElementById('viewer-name').textContent, shown ? shown.tagName.toLowerCase() : null];
    """)


def close_viewer(driver):
    driver.execute_script("document.getElementById('viewer-close').click()")
    wait(driver, lambda: viewer(driver) is None, message="the viewer stayed open")


def no_script_ran(driver, host):
    """Nothing of the hostile files ran in the page's origin: its storage holds no mark and the key, and no
    request of theirs reached the relay or the server."""
    time.sleep(1)  # for a script that ran after all to have sent its request
    assert driver.execute_script("return localStorage.getItem('pwned')") is None
    assert kept_key(driver) == host.key
    assert b"pwned" not in host.relay.sent()
    assert "pwned" not in host.access_log()


# Seeks the viewer's video to its middle and plays it on; gives what it came to (or { error }).
PLAY_FROM_MIDDLE = """
    const done = arguments[0];
    const video = document.querySelector('#viewer-body video');
    video.muted = true;
    video.onerror = () => done({ error: video.error && video.error.code });
    const seek = () => {
      video.addEventListener('seeked', () => {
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
      }, { once: true });
      video.currentTime = video.duration / 2;
    };
    if (video.readyState >= 1) seek(); else video.addEventListener('loadedmetadata', seek, { once: true });
"""


def played_from_middle(driver):
    """Plays the viewer's video from its middle (PLAY_FROM_MIDDLE) and checks that it went on there."""
    driver.set_script_timeout(60)
    state = driver.execute_async_script(PLAY_FROM_MIDDLE)
    assert "error" not in state, state
    assert abs(state["duration"] - 8) < 0.1 and state["width"] == 240, state
    assert 3.9 <= state["seekedAt"] <= 4.1, state
    # Playing on from there: time goes on, with the frames at hand.
    assert state["seekedAt"] + 0.5 <= state["now"] < 8 and state["readyState"] >= 3 and not state["paused"], state


def paired(driver, host):
    """Opens the page at its pairing address; gives once it lists the shares."""
    driver.get(host.origin + "/web/#k=" + host.key)
    wait(driver, lambda: names(driver) == [SHARE] or shown_text(driver, "message"), message="the shares were not listed")
    assert names(driver) == [SHARE], shown_text(driver, "message")
    assert kept_key(driver) == host.key
    assert driver.current_url == host.origin + "/web/", driver.current_url


def opened(driver, host):
    """Opens the page in its origin with a key kept as a pairing keeps it (what a file run there would be
    after), without depending on the page's pairing."""
    driver.get(host.origin + "/web/")
    driver.execute_script("localStorage.setItem(arguments[0], arguments[1])", STORAGE_KEY, host.key)


def hostile_files_run_no_script(driver, host, downloads):
    """Hostile files opened by their tickets in the page's origin, with and without ?dl=1."""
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
                assert downloaded(downloads, name, len(content)) == content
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
            webhost.clear(downloads)
    no_script_ran(driver, host)


def pair_browse_and_view(driver, host, downloads):
    """Pairing, folders and names with blanks, the viewer over the list, the browser's Back and reload."""
    paired(driver, host)
    assert browsers.viewport(driver) == (390, 844), browsers.viewport(driver)
    browsers.screenshot(driver, SCREENSHOTS, "shares")
    enter(driver, SHARE, TRIP)
    assert names(driver)[0] == ".." and sorted(names(driver)[1:]) == sorted(
        [DOWNLOAD_NAME, "video.webm", TRIP, MANY] + list(HOSTILE)), names(driver)
    browsers.screenshot(driver, SCREENSHOTS, "share")
    enter(driver, TRIP, "メモ 1.txt")
    assert names(driver)[0] == ".." and sorted(names(driver)[1:]) == sorted([DAY, "メモ 1.txt", "海 と 空.png"])
    browsers.screenshot(driver, SCREENSHOTS, "folder-with-blank")

    # A text by its ticket, read as CP932; a photo by its ticket.
    click(driver, "メモ 1.txt")
    wait(driver, lambda: viewer(driver) == ["メモ 1.txt", "pre"], message="the text was not shown")
    text = driver.execute_script("return document.querySelector('#viewer-body pre').textContent")
    assert text.replace("\r\n", "\n") == NOTE.decode("cp932").replace("\r\n", "\n"), text
    browsers.screenshot(driver, SCREENSHOTS, "viewer-text")
    close_viewer(driver)
    click(driver, "海 と 空.png")
    wait(driver, lambda: viewer(driver) == ["海 と 空.png", "img"], message="the photo was not shown")
    wait(driver, lambda: driver.execute_script(
        "const img = document.querySelector('#viewer-body img'); return img.complete && img.naturalWidth") == 300,
        message="the photo did not load")
    assert "/f/" in driver.execute_script("return document.querySelector('#viewer-body img').src")
    browsers.screenshot(driver, SCREENSHOTS, "viewer-photo")
    close_viewer(driver)

    # Back closes the viewer as a phone's app does, then goes up where we came from (past the viewers
    # closed by their button); a reload stays in the folder.
    enter(driver, DAY, "夜.png")
    click(driver, "夜.png")
    wait(driver, lambda: viewer(driver) == ["夜.png", "img"], message="the photo was not shown")
    driver.back()
    wait(driver, lambda: viewer(driver) is None, message="Back did not close the viewer")
    assert names(driver) == ["..", "夜.png"], names(driver)
    driver.back()
    wait(driver, lambda: "メモ 1.txt" in names(driver), message="Back did not list the folder before")
    assert viewer(driver) is None
    browsers.screenshot(driver, SCREENSHOTS, "back")
    driver.back()
    wait(driver, lambda: TRIP in names(driver), message="Back did not list the share")
    assert viewer(driver) is None
    driver.refresh()
    wait(driver, lambda: TRIP in names(driver), message="a reload left the folder")
    assert kept_key(driver) == host.key

    # A photo from the end of a long folder opens in sight, and the viewer steps to the one before.
    enter(driver, MANY, "119.png")
    driver.execute_script("window.scrollTo(0, document.documentElement.scrollHeight)")
    click(driver, "119.png")
    wait(driver, lambda: viewer(driver) == ["119.png", "img"], message="the photo was not shown")
    wait(driver, lambda: driver.execute_script("return document.querySelector('#viewer-body img').naturalWidth") == 60)
    shown = driver.execute_script("""
        const box = document.querySelector('#viewer-body img').getBoundingClientRect();
        return [box.top, box.bottom, box.width, innerHeight, scrollY];""")
    assert 0 <= shown[0] < shown[1] <= shown[3] and shown[2] > 0 and shown[4] > 1000, shown
    browsers.screenshot(driver, SCREENSHOTS, "viewer-deep")
    driver.execute_script("document.getElementById('viewer-previous').click()")
    wait(driver, lambda: viewer(driver) == ["118.png", "img"], message="the viewer did not step back")


def files_from_the_page(driver, host, downloads):
    """The page's taps on files: a download by the browser, a video in the viewer, hostile files."""
    paired(driver, host)
    enter(driver, SHARE, DOWNLOAD_NAME)
    click(driver, DOWNLOAD_NAME)
    assert downloaded(downloads, DOWNLOAD_NAME, len(DOWNLOAD)) == DOWNLOAD
    wait(driver, lambda: "ブラウザのダウンロード" in shown_text(driver, "notice"),
         message="the page did not say it was handed over")
    browsers.screenshot(driver, SCREENSHOTS, "download-handed")

    click(driver, "video.webm")
    wait(driver, lambda: viewer(driver) == ["video.webm", "video"], message="the video was not shown")
    assert "/f/" in driver.execute_script("return document.querySelector('#viewer-body video').src")
    played_from_middle(driver)
    driver.execute_script("document.querySelector('#viewer-body video').pause()")
    browsers.screenshot(driver, SCREENSHOTS, "viewer-video")
    close_viewer(driver)

    # An HTML file is shown as its text; an SVG file is saved.
    click(driver, "evil.html")
    wait(driver, lambda: viewer(driver) == ["evil.html", "pre"], message="the HTML file was not shown as text")
    assert "<script>" in driver.execute_script("return document.querySelector('#viewer-body pre').textContent")
    browsers.screenshot(driver, SCREENSHOTS, "viewer-html-as-text")
    close_viewer(driver)
    click(driver, "evil.svg")
    assert downloaded(downloads, "evil.svg", len(HOSTILE["evil.svg"])) == HOSTILE["evil.svg"]
    assert driver.execute_script("return location.pathname") == "/web/"
    no_script_ran(driver, host)


def in_engine(scenario, engine):
    """Runs the scenario in the engine, with a host and a browser of its own."""
    with Host() as host, webhost.browser(engine) as (driver, downloads):
        scenario(driver, host, downloads)


for scenario in (pair_browse_and_view, files_from_the_page, hostile_files_run_no_script):
    for engine in browsers.ENGINES:
        globals()["test_%s_in_%s" % (scenario.__name__, engine)] = functools.partial(in_engine, scenario, engine)

t.run_tests(globals())
