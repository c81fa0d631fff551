"""In-page downloads in their worker, in headless Chromium and in WebKitGTK against the POSIX console host.
The page that the server hands out (its policy, and the worker's script in it) runs worker_client.js's
startWorkerDownload as the app calls it (bundled here and run in the page, since the page's bundle exposes
nothing): a 50 MiB file through the sealed commands arrives byte for byte while no task of the page's
thread takes over 100 ms (where the engine reports long tasks); a file through the password's envelope
arrives too; cancel ends a download with 'aborted' and nothing else.
Usage: web_worker_test.py SORVANE"""

import base64
import hashlib
import json
import os
import random
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import sorvane_test as t  # noqa: E402
import webhost  # noqa: E402

SERVER = sys.argv[1]
WEB_SOURCES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "web")
BIG = random.Random(18).randbytes(50 << 20)
SMALL = random.Random(19).randbytes(3 << 20)

# worker_client.js for the page: startWorkerDownload as window.sorvaneDownload.
HARNESS = "import { startWorkerDownload } from './worker_client.js';\nwindow.sorvaneDownload = startWorkerDownload;\n"

# Starts a download with every event kept in window.run; done holds the file's size and SHA-256.
START = """
const [source, path, size] = arguments;
const run = window.run = { longTasks: [], progress: 0, last: null, retries: [], paused: [], done: null, error: null,
                          started: performance.now() };
run.observer = new PerformanceObserver((list) => {
  for (const entry of list.getEntries()) run.longTasks.push(Math.round(entry.duration));
});
run.observer.observe({ type: 'longtask' });
run.watched = PerformanceObserver.supportedEntryTypes.includes('longtask');
const secret = Uint8Array.from(source.secret);
run.download = window.sorvaneDownload(
  source.kind === 'sealed' ? { kind: 'sealed', key: secret } : { kind: 'legacy', password: secret },
  { path: new TextEncoder().encode(path), size, name: 'file.bin' },
  {
    onProgress(received, total) { run.progress++; run.last = [received, total]; },
    onRetry(attempt, next) { run.retries.push([attempt, next]); },
    onPaused(received, total) { run.paused.push([received, total]); },
    async onDone(blob) {
      run.observer.disconnect();
      run.milliseconds = performance.now() - run.started;
      const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', await blob.arrayBuffer()));
      run.done = { size: blob.size, sha256: [...digest].map((b) => b.toString(16).padStart(2, '0')).join('') };
    },
    onError(kind) { run.observer.disconnect(); run.error = run.error ? run.error + ',' + kind : kind; },
  });
"""

STATE = "const r = window.run; return JSON.stringify({ ...r, download: undefined, observer: undefined })"


def harness():
    esbuild = shutil.which("esbuild") or sys.exit("web_worker_test: esbuild is needed")
    # The script comes on standard input, its imports resolved from the folder it runs in.
    return subprocess.run([esbuild, "--bundle", "--format=iife", "--target=es2020", "--log-level=warning"],
                          cwd=WEB_SOURCES, input=HARNESS.encode("utf-8"), stdout=subprocess.PIPE,
                          check=True).stdout.decode("utf-8")


def state(driver):
    return json.loads(driver.execute_script(STATE))


def finished(driver, timeout=300):
    webhost.wait(driver, lambda: (lambda s: s["done"] or s["error"] or s["paused"])(state(driver)), timeout,
                 poll=0.2)
    return state(driver)


def downloads_in_the_worker(engine):
    files = {"share/big.bin": BIG, "share/small.bin": SMALL}
    with webhost.Host(SERVER, ("share",), files, prefix="sorvane-web-worker-") as host, \
            webhost.browser(engine) as (driver, _):
        driver.get(host.origin + "/web/")
        webhost.wait(driver, lambda: driver.execute_script("return document.readyState") == "complete")
        driver.execute_script(harness())
        key = list(base64.urlsafe_b64decode(host.key + "="))
        sealed = {"kind": "sealed", "secret": key}

        driver.execute_script(START, sealed, host.share + "/big.bin", len(BIG))
        run = finished(driver)
        assert run["error"] is None and run["done"] == {"size": len(BIG), "sha256": hashlib.sha256(BIG).hexdigest()}, run
        assert run["last"] == [len(BIG), len(BIG)] and run["progress"] > 1, run
        assert run["retries"] == [] and run["paused"] == [], run
        # The deciphering ran beside the page: no task of its own thread took long.
        assert run["watched"] == (engine == "chromium"), run
        assert all(duration <= 100 for duration in run["longTasks"]), run["longTasks"]

        # The password's envelope, in the worker too, for a file of a size not given.
        legacy = {"kind": "legacy", "secret": list(host.password.encode("ascii"))}
        driver.execute_script(START, legacy, host.share + "/small.bin", None)
        run = finished(driver)
        assert run["error"] is None and run["done"] == {"size": len(SMALL), "sha256": hashlib.sha256(SMALL).hexdigest()}, run

        # Cancelled after its first bytes: 'aborted', once, and nothing after it.
        driver.execute_script(START + "const first = setInterval(() => { if (run.progress > 0) {"
                              " clearInterval(first); run.download.cancel(); run.download.cancel(); } }, 5);",
                              sealed, host.share + "/big.bin", len(BIG))
        run = finished(driver)
        assert run["error"] == "aborted" and run["done"] is None, run
        driver.execute_script("return new Promise((resolve) => setTimeout(resolve, 500))")
        after = state(driver)
        assert after["error"] == "aborted" and after["done"] is None and after["last"] == run["last"], after

        # The page's policy let the worker start: nothing was refused (Chromium keeps the console's log).
        if engine == "chromium":
            log = [entry["message"] for entry in driver.get_log("browser") if "Content Security Policy" in entry["message"]]
            assert log == [], log


def test_downloads_in_the_worker_in_chromium():
    downloads_in_the_worker("chromium")


def test_downloads_in_the_worker_in_webkitgtk():
    downloads_in_the_worker("webkitgtk")


t.run_tests(globals())
