#!/usr/bin/env python3
"""What the browser game costs to download, file by file, as tidewell-server sends it (the .gz twin
where there is one), and what each file package holds, largest first.

  bench/page_download.py [PLAY_DIR]     (default: build-wasm/play of the clone)

The files a stage needs are the page, its script, the game (tidewell.js, tidewell.wasm), the first
screens' package (tidewell.data) and the stages' (tidewell-stage.js, tidewell-stage.data), which the
page fetches once the game runs. The aim is under 4 MB in all.
"""
import json
import os
import sys

FETCHED = ("index.html", "page.js", "icon.png", "tidewell.js", "tidewell.wasm", "tidewell.data",
           "tidewell-stage.js", "tidewell-stage.data")
PACKAGES = (("tidewell.js", "tidewell.data"), ("tidewell-stage.js", "tidewell-stage.data"))


def sent(play, name):
    path = os.path.join(play, name)
    gz = path + ".gz"
    return os.path.getsize(gz if os.path.exists(gz) else path)


def listing(play, loader):
    with open(os.path.join(play, loader), encoding="utf-8") as f:
        js = f.read()
    at = js.find('loadPackage({"files"')
    if at < 0:
        sys.exit("%s lists no package" % loader)
    return json.loads(js[at + len("loadPackage("):js.find("})", at) + 1])["files"]


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    play = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build-wasm", "play")
    if not os.path.exists(os.path.join(play, "tidewell.wasm")):
        sys.exit("no browser build in %s (scripts/wasm-build.sh makes it)" % play)
    total = 0
    print("%-22s %10s %10s" % ("file", "bytes", "sent"))
    for name in FETCHED:
        size, out = os.path.getsize(os.path.join(play, name)), sent(play, name)
        total += out
        print("%-22s %10d %10d" % (name, size, out))
    print("%-22s %10s %10d  (%.2f MB, aim under 4 MB)" % ("in all", "", total, total / 1e6))
    for loader, data in PACKAGES:
        files = listing(play, loader)
        kinds = {}
        for f in files:
            kind = os.path.splitext(f["filename"])[1]
            kinds[kind] = kinds.get(kind, 0) + f["end"] - f["start"]
        print("\n%s: %d files, %s" % (data, len(files), ", ".join(
            "%s %d" % (k, v) for k, v in sorted(kinds.items(), key=lambda kv: -kv[1]))))
        for f in sorted(files, key=lambda f: f["start"] - f["end"]):
            print("  %8d  %s" % (f["end"] - f["start"], f["filename"]))


if __name__ == "__main__":
    main()
