#!/usr/bin/env python3
"""Makes the settings tables of README.md and resources/help/settings.html from the settings table.

The table lives once, in config/config.cpp; the program settings_dump (built with the POSIX build, in
build/posix/tests/) prints it one key a line. Each document holds its table between two marker comments;
this script writes what lies between them.

    scripts/settings_doc.py --dump build/posix/tests/settings_dump --write   # regenerate both
    scripts/settings_doc.py --dump build/posix/tests/settings_dump --check   # exit 1 when either differs
"""
import argparse
import html
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
BEGIN = "<!-- settings table: made by scripts/settings_doc.py from config/config.cpp -->"
END = "<!-- end of settings table -->"
FIELDS = ("section", "key", "kind", "minimum", "maximum", "empty_keeps", "optional", "default", "rule", "document")


def read_table(dump):
    """The rows of the settings table, as settings_dump prints them (CP932)."""
    output = subprocess.run([dump], check=True, stdout=subprocess.PIPE).stdout.decode("cp932")
    rows = []
    for line in output.splitlines():
        values = line.split("\t")
        if len(values) != len(FIELDS):
            raise SystemExit(f"settings_dump: a line of {len(values)} fields: {line!r}")
        row = dict(zip(FIELDS, values))
        for name in ("minimum", "maximum", "empty_keeps", "optional"):
            row[name] = int(row[name])
        rows.append(row)
    return rows


def readme_value(row):
    if row["kind"] == "number":
        value = "0 or 1" if (row["minimum"], row["maximum"]) == (0, 1) else f"{row['minimum']} to {row['maximum']}"
        if row["document"]:
            value += ": " + row["document"]
    elif row["kind"] == "password":
        value = f"{row['minimum']} to {row['maximum']} {row['document']}"
    else:
        value = row["document"]
    if row["empty_keeps"]:
        value += "; empty keeps the value it had"
    if row["optional"]:
        value += f"; absent is {row['default']}"
    return value


def readme_table(rows):
    lines = ["| section | key | value | default |", "|---|---|---|---|"]
    for row in rows:
        if row["optional"]:
            default = "(absent)"
        elif row["default"] == "":
            default = "empty"
        else:
            default = f"`{row['default']}`"
        lines.append(f"| `{row['section']}` | `{row['key']}` | {readme_value(row)} | {default} |")
    return "\n".join(lines)


def help_table(rows):
    lines = ["<table>", "<tr><th>セクション</th><th>キー</th><th>値</th><th>初期値</th></tr>"]
    for row in rows:
        value = row["rule"]
        if row["empty_keeps"]:
            value += "空のときは前の値のままです。"
        if row["optional"]:
            value += f"書かないときは {row['default']} です。"
        if row["optional"]:
            default = "（書かない）"
        elif row["default"] == "":
            default = "（空）"
        else:
            default = f"<code>{html.escape(row['default'])}</code>"
        lines.append(f"<tr><td><code>{row['section']}</code></td><td><code>{row['key']}</code></td>"
                     f"<td>{html.escape(value)}</td><td>{default}</td></tr>")
    lines.append("</table>")
    return "\n".join(lines)


def replace_between(text, table, path):
    """The document with its table between the markers replaced."""
    begin = text.find(BEGIN)
    end = text.find(END)
    if begin < 0 or end < begin:
        raise SystemExit(f"{path}: the settings table's markers are missing")
    return text[: begin + len(BEGIN)] + "\n" + table + "\n" + text[end:]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dump", required=True, help="the settings_dump program")
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--check", action="store_true", help="exit 1 when a document differs from the table")
    mode.add_argument("--write", action="store_true", help="write the tables into the documents")
    arguments = parser.parse_args()
    rows = read_table(arguments.dump)
    status = 0
    for path, table in ((ROOT / "README.md", readme_table(rows)),
                        (ROOT / "resources/help/settings.html", help_table(rows))):
        text = path.read_text(encoding="utf-8")
        made = replace_between(text, table, path)
        if made == text:
            continue
        if arguments.write:
            path.write_text(made, encoding="utf-8")
            print(f"wrote {path.relative_to(ROOT)}")
        else:
            print(f"{path.relative_to(ROOT)}: its settings table differs from config/config.cpp's; run "
                  f"scripts/settings_doc.py --dump <build>/tests/settings_dump --write", file=sys.stderr)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
