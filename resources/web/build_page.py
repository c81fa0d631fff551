#!/usr/bin/env python3
"""Assembles the page that the server hands out at /web/: page.html with style.css and one script inline.

The script is the QR code library followed by the page's own modules (main.js and what it imports),
bundled by esbuild; both and the style are minified, since the library alone is half of the page's size
budget (the readable sources are the files beside this one). The download worker (download_worker.js and
what it imports) is bundled apart and put in the page as a script element that does not run
(type="text/plain"); the page starts the worker from a blob: URL of its text (worker_client.js). Kept as
text of its own rather than as a string in the page's script, it is neither escaped into a string literal
nor parsed with the page's script, reads as it was bundled, and needs no hash: only the policy's
worker-src lets it run, as a worker. Writes the page and its Content-Security-Policy, which allows only
this script and this style (by their SHA-256) and workers from blob: URLs, and fails when the page is over
its size.

Usage: build_page.py ESBUILD QRCODE_JS SOURCE_DIR PAGE_OUT POLICY_OUT
"""

import base64
import hashlib
import os
import subprocess
import sys

# The QR code library is about half of the page without the sealed commands' cipher and hashes, which add
# some 24 KiB (minified). The download worker carries its own copy of them and of the transports and the
# download (a worker shares no code with the page), some 29 KiB more; the page as a phone app (its
# state, view, history, viewer, grid and dialogs) some 20 KiB more. The limit keeps a growth beyond that
# from going unseen: 128 KiB is a tenth of a second on a slow LAN, and the page is fetched once a session.
PAGE_LIMIT = 128 * 1024

# The id of the element that holds the worker's script (the same in worker_client.js).
WORKER_ELEMENT = "download-worker"

# The library's notice, which its licence asks to keep with it.
QRCODE_NOTICE = "/* qrcode-generator, Copyright (c) 2009 Kazuhiko Arase, MIT license */\n"

# Images and media come from blob: URLs and from download tickets (/f/..., this server). The download
# worker starts from a blob: URL: worker-src allows that; an engine that does not know worker-src (WebKit
# before it learnt it) takes child-src instead, and frame-src, which would otherwise fall back to
# child-src, stays closed. script-src is never widened for it.
POLICY = ("default-src 'none'; script-src '{script}'; style-src '{style}'; connect-src 'self'; "
          "img-src 'self' blob: data:; media-src 'self' blob:; worker-src blob:; child-src blob:; "
          "frame-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'")

BUNDLE = ("--bundle", "--format=iife", "--target=es2020", "--minify", "--charset=utf8", "--legal-comments=none",
          "--log-level=warning")


def esbuild(tool, *arguments):
    return subprocess.run([tool, *arguments], check=True, stdout=subprocess.PIPE).stdout.decode("utf-8")


def digest(text):
    return "sha256-" + base64.b64encode(hashlib.sha256(text.encode("utf-8")).digest()).decode("ascii")


def main(tool, qrcode_js, source, page_out, policy_out):
    library = esbuild(tool, qrcode_js, "--minify", "--legal-comments=none", "--log-level=warning")
    own = esbuild(tool, os.path.join(source, "main.js"), *BUNDLE)
    script = QRCODE_NOTICE + library + own
    worker = esbuild(tool, os.path.join(source, "download_worker.js"), *BUNDLE)
    style = esbuild(tool, os.path.join(source, "style.css"), "--minify", "--charset=utf8", "--log-level=warning")
    with open(os.path.join(source, "page.html"), encoding="utf-8") as f:
        template = f.read()
    for text, tag in ((script, "script"), (worker, "script"), (style, "style")):
        if ("</" + tag) in text.lower():
            sys.exit("build_page: the %s holds </%s" % (tag, tag))
    for marker in ("<!-- style -->", "<!-- script -->"):
        if template.count(marker) != 1:
            sys.exit("build_page: page.html needs one %s" % marker)
    page = (template.replace("<!-- style -->", "<style>" + style + "</style>")
            .replace("<!-- script -->", '<script type="text/plain" id="%s">%s</script><script>%s</script>'
                     % (WORKER_ELEMENT, worker, script)))
    data = page.encode("utf-8")
    if len(data) > PAGE_LIMIT:
        sys.exit("build_page: the page has %d bytes, more than %d" % (len(data), PAGE_LIMIT))
    for path, content in ((page_out, data), (policy_out, POLICY.format(script=digest(script), style=digest(style)).encode("ascii"))):
        with open(path + ".tmp", "wb") as f:
            f.write(content)
        os.replace(path + ".tmp", path)
    print("build_page: %s, %d bytes" % (os.path.basename(page_out), len(data)))


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    main(*sys.argv[1:])
