"""Headless Chromium driven by Debian's python3-selenium, as the page's browser test and its benchmark
use it: a fresh profile, no background traffic, downloads into a folder without asking."""

import shutil
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

ARGUMENTS = ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--no-first-run", "--disable-dev-shm-usage",
             "--lang=ja")


def start(downloads, width=390, height=844, mobile=True):
    """A browser whose viewport has the given size and whose downloads go into the folder. Give it back
    to stop()."""
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    profile = tempfile.mkdtemp(prefix="sorvane-chromium-")
    for argument in ARGUMENTS + ("--user-data-dir=" + profile, "--window-size=%d,%d" % (width, height)):
        options.add_argument(argument)
    options.add_experimental_option("prefs", {
        "download.default_directory": downloads,
        "download.prompt_for_download": False,
        "profile.default_content_setting_values.automatic_downloads": 1,
    })
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    resize(driver, width, height, mobile)
    driver.sorvane_profile = profile
    return driver


def resize(driver, width, height, mobile):
    """The viewport itself at that size, whatever the window's frame takes."""
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile})


def stop(driver):
    driver.quit()
    shutil.rmtree(driver.sorvane_profile, ignore_errors=True)


def names(driver):
    """The names of the page's listing, in their order, read in one go (the rows are replaced at once)."""
    return driver.execute_script("return [...document.querySelectorAll('#entries a')].map(a => a.textContent)")


def click_name(driver, name):
    """Clicks the listing's entry of that name (it must be shown)."""
    driver.execute_script("[...document.querySelectorAll('#entries a')].find(a => a.textContent === arguments[0]).click()",
                          name)
