#!/usr/bin/env python3
"""Assembles the page that the server hands out at /web/: page.html with style.css and one script inline.

The script is the QR code library followed by the page's own modules (main.js and what it imports),
bundled by esbuild; both and the style are minified, since the library alone is half of the page's size
budget (the readable sources are the files beside this one). Writes the page and its
Content-Security-Policy, which allows only this script and this style (by their SHA-256), and fails when
the page is over its size.

Usage: build_page.py ESBUILD QRCODE_JS SOURCE_DIR PAGE_OUT POLICY_OUT
"""

import base64
import hashlib
import os
import subprocess
import sys

# The QR code library is about half of the page without the sealed commands' cipher and hashes, which add
# some 24 KiB (minified).
PAGE_LIMIT = 80 * 1024

# The library's notice, which its licence asks to keep with it.
QRCODE_NOTICE = "/* qrcode-generator, Copyright (c) 2009 Kazuhiko Arase, MIT license */\n"

POLICY = ("default-src 'none'; script-src '{script}'; style-src '{style}'; connect-src 'self'; "
          "img-src blob: data:; media-src blob:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'")


def esbuild(tool, *arguments):
    return subprocess.run([tool, *arguments], check=True, stdout=subprocess.PIPE).stdout.decode("utf-8")


def digest(text):
    return "sha256-" + base64.b64encode(hashlib.sha256(text.encode("utf-8")).digest()).decode("ascii")


def main(tool, qrcode_js, source, page_out, policy_out):
    library = esbuild(tool, qrcode_js, "--minify", "--legal-comments=none", "--log-level=warning")
    own = esbuild(tool, os.path.join(source, "main.js"), "--bundle", "--format=iife", "--target=es2020",
                  "--minify", "--charset=utf8", "--legal-comments=none", "--log-level=warning")
    script = QRCODE_NOTICE + library + own
    style = esbuild(tool, os.path.join(source, "style.css"), "--minify", "--charset=utf8", "--log-level=warning")
    with open(os.path.join(source, "page.html"), encoding="utf-8") as f:
        template = f.read()
    for text, tag in ((script, "script"), (style, "style")):
        if ("</" + tag) in text.lower():
            sys.exit("build_page: the %s holds </%s" % (tag, tag))
    for marker in ("<!-- style -->", "<!-- script -->"):
        if template.count(marker) != 1:
            sys.exit("build_page: page.html needs one %s" % marker)
    page = (template.replace("<!-- style -->", "<style>" + style + "</style>")
            .replace("<!-- script -->", "<script>" + script + "</script>"))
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
