"""The page's real browsers, one scenario run in each: headless Chromium (chromium.py) and WebKitGTK, the
engine of the phones' Safari, through Debian's WebKitWebDriver and its MiniBrowser. WebKitGTK has no
headless mode, so each WebKitGTK browser gets an X server of its own (Xvfb, a free display picked by the
server itself) that ends with it. Both come with a fresh profile, a viewport of the size asked for and
downloads saved into a folder without asking.
    driver = browsers.start("webkitgtk", downloads)
    ...
    browsers.screenshot(driver, folder, "listing")
    browsers.stop(driver)"""

import os
import shutil
import subprocess
import tempfile

from selenium import webdriver
from selenium.webdriver.remote.webdriver import WebDriver as RemoteWebDriver
from selenium.webdriver.webkitgtk.service import Service as WebKitService

import chromium

ENGINES = ("chromium", "webkitgtk")
WEBKIT_DRIVER = "/usr/bin/WebKitWebDriver"
MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"


def start(engine, downloads, width=390, height=844):
    """A browser of the engine whose viewport has the given size and whose downloads go into the folder
    (named as the server's Content-Disposition says). Give it back to stop()."""
    if engine == "chromium":
        driver = chromium.start(downloads, width, height)
        driver.sorvane_size = (width, height, True)
    elif engine == "webkitgtk":
        driver = start_webkitgtk(downloads, width, height)
    else:
        raise ValueError("no such engine: %s" % engine)
    driver.sorvane_engine = engine
    return driver


def start_webkitgtk(downloads, width, height):
    profile = tempfile.mkdtemp(prefix="sorvane-webkitgtk-")
    display = None
    service = None
    try:
        # Room below the window for MiniBrowser's bar of downloads (see fit()).
        display, number = start_display(max(width, 1280), max(height, 2048))
        # WebKitGTK saves a download, unasked, into the user's download folder, which GLib reads from
        # user-dirs.dirs; the browser's data and caches stay in the profile too.
        config = os.path.join(profile, "config")
        os.makedirs(config)
        with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="%s"\n' % os.path.abspath(downloads))
        env = dict(os.environ, DISPLAY=number, HOME=profile, XDG_CONFIG_HOME=config,
                   XDG_DATA_HOME=os.path.join(profile, "data"), XDG_CACHE_HOME=os.path.join(profile, "cache"),
                   NO_AT_BRIDGE="1")
        env.pop("WAYLAND_DISPLAY", None)
        log = os.path.join(profile, "webdriver.log")
        service = WebKitService(WEBKIT_DRIVER, log_path=log, env=env)
        service.start()
        options = webdriver.WebKitGTKOptions()
        options.binary_location = MINIBROWSER
        # Full screen takes away MiniBrowser's toolbar, so the window's size is the viewport's (the toolbar
        # would also keep the window wider than a phone).
        for argument in ("--automation", "--full-screen", "--autoplay-policy=allow"):
            options.add_argument(argument)
        driver = RemoteWebDriver(command_executor=service.service_url, options=options)
    except BaseException:
        if service is not None:
            service.stop()
        if display is not None:
            display.terminate()
            display.wait()
        shutil.rmtree(profile, ignore_errors=True)
        raise
    driver.sorvane_engine = "webkitgtk"
    driver.sorvane_profile = profile
    driver.sorvane_service = service
    driver.sorvane_display = display
    try:
        resize(driver, width, height)
    except BaseException:
        stop(driver)
        raise
    return driver


def start_display(width, height):
    """An Xvfb server on a display it picks itself: (its process, the display's name)."""
    read, write = os.pipe()
    try:
        process = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "%dx%dx24" % (width, height),
                                    "-nolisten", "tcp", "-noreset"],
                                   pass_fds=(write,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
    finally:
        os.close(write)
    number = b""
    with os.fdopen(read, "rb") as f:
        while not number.endswith(b"\n"):
            byte = f.read(1)
            if not byte:
                process.wait()
                raise RuntimeError("Xvfb ended with code %s before it showed a display" % process.returncode)
            number += byte
    return process, ":" + number.decode("ascii").strip()


def resize(driver, width, height, mobile=True):
    """The viewport itself at that size (in Chromium as a phone's when mobile; WebKitGTK's window has no
    frame at full screen, so its size is the viewport's)."""
    driver.sorvane_size = (width, height, mobile)
    if getattr(driver, "sorvane_engine", "chromium") == "chromium":
        chromium.resize(driver, width, height, mobile)
        return
    driver.set_window_size(width, height)
    fit(driver)


def fit(driver):
    """Gives the viewport its size again. MiniBrowser shows a bar under the page once it has downloaded
    something, one line for each download, and the page's viewport shrinks by as much; the window grows
    by what the bar takes."""
    if getattr(driver, "sorvane_engine", "chromium") == "chromium":
        return
    width, height, _ = driver.sorvane_size
    inner = driver.execute_script("return [innerWidth, innerHeight]")
    if inner == [width, height]:
        return
    window = driver.get_window_size()
    driver.set_window_size(window["width"] + width - inner[0], window["height"] + height - inner[1])
    driver.set_script_timeout(30)
    driver.execute_async_script("""
        const done = arguments[0];
        const check = () => innerWidth === %d && innerHeight === %d ? done() : setTimeout(check, 20);
        check();""" % (width, height))


def drawn(driver):
    """Waits until the page has been drawn as it is now. WebKitGTK's screenshot is the picture last drawn,
    which lags behind the page (after a scroll, a new listing, a resize)."""
    driver.set_script_timeout(30)
    driver.execute_async_script("""
        const done = arguments[0];
        requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 50)));""")


def viewport(driver):
    return tuple(driver.execute_script("return [innerWidth, innerHeight]"))


def screenshot(driver, folder, name):
    """Saves what the viewport shows as folder/ENGINE-NAME.png and gives its path."""
    os.makedirs(folder, exist_ok=True)
    fit(driver)
    if getattr(driver, "sorvane_engine", "chromium") == "webkitgtk":
        drawn(driver)
    path = os.path.join(folder, "%s-%s.png" % (getattr(driver, "sorvane_engine", "chromium"), name))
    if not driver.save_screenshot(path):
        raise AssertionError("no screenshot of %s" % name)
    return path


def stop(driver):
    if getattr(driver, "sorvane_engine", "chromium") == "chromium":
        chromium.stop(driver)
        return
    try:
        driver.quit()
    finally:
        driver.sorvane_service.stop()
        driver.sorvane_display.terminate()
        driver.sorvane_display.wait()
        shutil.rmtree(driver.sorvane_profile, ignore_errors=True)
