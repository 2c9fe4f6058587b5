"""What the suite's browser tests share: failing with a reason, headless Chromium as this machine
runs it, a server process whose log is read as it goes, and the game binary under its driver."""

import json
import os
import shutil
import subprocess
import sys
import threading


def fail(why):
    print("FAIL: " + why, file=sys.stderr)
    sys.exit(1)


def chromium(binary, profile, flags=(), experimental=None, page_load_timeout=30, gpu=False):
    """Headless Chromium on a fresh profile folder, driven by chromedriver. gpu: a GPU process that
    composites the page too (SwiftShader's, on a machine without a card), instead of none."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = binary
    flags = ("--headless",) + (() if gpu else ("--disable-gpu",)) + (
        "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync",
        "--no-default-browser-check", "--user-data-dir=" + profile) + tuple(flags)
    for flag in flags:
        options.add_argument(flag)
    if os.geteuid() == 0:
        # Chromium's sandbox refuses to run as root; as any other user it stays on.
        options.add_argument("--no-sandbox")
    for name, value in (experimental or {}).items():
        options.add_experimental_option(name, value)
    driver_path = shutil.which("chromedriver") or "/usr/lib/chromium/chromedriver"
    driver = webdriver.Chrome(service=Service(executable_path=driver_path), options=options)
    driver.set_page_load_timeout(page_load_timeout)
    return driver


class ServerProcess:
    """A started tidewell-server: its log lines (without their line ends) gathered as they come."""

    def read_log(self):
        self.lines = []
        threading.Thread(target=self._drain, daemon=True).start()

    def _drain(self):
        for line in self.proc.stderr:
            self.lines.append(line.rstrip("\n"))

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


class Game:
    """The game binary headless under its driver, one command at a time."""

    def __init__(self, binary, settings_file):
        self.proc = subprocess.Popen(
            [binary, "--headless", "--device", "iphone5", "--seed", "3", "--settings", settings_file,
             "--script", "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            text=True)

    def do(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        answer = json.loads(self.proc.stdout.readline())
        if not answer.get("ok"):
            fail("the game answered %s to %s" % (answer, command))
        return answer

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=20)



def colours_at(driver, png, points):
    """The (r, g, b) at each (x, y) pixel of a PNG (a screenshot), decoded by the browser itself."""
    import base64

    driver.set_script_timeout(30)
    return [tuple(c) for c in driver.execute_async_script(
        "var done = arguments[2], points = arguments[1], img = new Image();"
        "img.onload = function () {"
        "  var c = document.createElement('canvas'); c.width = img.width; c.height = img.height;"
        "  var g = c.getContext('2d'); g.drawImage(img, 0, 0);"
        "  var d = g.getImageData(0, 0, img.width, img.height).data;"
        "  done(points.map(function (p) {"
        "    var x = Math.min(Math.max(Math.floor(p[0]), 0), img.width - 1);"
        "    var y = Math.min(Math.max(Math.floor(p[1]), 0), img.height - 1), k = (y * img.width + x) * 4;"
        "    return [d[k], d[k + 1], d[k + 2]]; }));"
        "};"
        "img.onerror = function () { done(null); };"
        "img.src = 'data:image/png;base64,' + arguments[0];",
        base64.b64encode(png).decode(), [list(p) for p in points])]
