#!/usr/bin/env python3
"""The browser build played as a player would: headless Chromium as a 360 x 640 phone with touch, the
game from tidewell-server's /play/.

  browser_game.py play|invite|software --server BIN --settings FILE --campaign FILE --play DIR --out DIR
                  [--pictures DIR]

The page boots and shows home; play goes through the Facebook device login, registration (typed
through the page's own text field, as a phone's keyboard would) and the club to stage 1; both
flipper halves answer touches, together too; the stage's report is accepted by the server (its
log); game over shows, then the ranking. Screenshots of a phone and a tablet go to --out. The
figures go to standard output as "figure NAME VALUE UNIT" lines: the download as the server sends
it (compressed), navigation to the first frame, and the frames of a stage under 4x CPU throttling.
The page draws with WebGL (Chromium's SwiftShader here, a phone's graphics card there); the
screenshots of home and the stage are read back at known places: a picture, not one colour.

software: a Chromium without WebGL: the page says so, draws in software and still plays to the
stage; its home is the same picture as a WebGL page's at the same places.

invite: a member with no play left asks for plays; the request dialog opens in a window of its
own, two friends are ticked and sent, the dialog's answer comes back to the game's page through
dialog-return.html, and the game reports the two friends to the server (addinvitefriend.php).

Exits 77 (skipped) when no Chromium is installed or the browser build is not there
(scripts/wasm-build.sh makes it).
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from browsertest import ServerProcess, chromium, colours_at, fail  # noqa: E402

SKIPPED = 77
PHONE = {"width": 360, "height": 640, "pixelRatio": 2.0, "touch": True}
TABLET = {"width": 768, "height": 1024, "pixelRatio": 2.0, "touch": True}
ANDROID = ("Mozilla/5.0 (Linux; Android 13; Pixel 7) AppleWebKit/537.36 (KHTML, like Gecko) "
           "Chrome/120.0.0.0 Mobile Safari/537.36")
TABLET_UA = ("Mozilla/5.0 (Linux; Android 13; SM-X200) AppleWebKit/537.36 (KHTML, like Gecko) "
             "Chrome/120.0.0.0 Safari/537.36")


def figure(name, value, unit):
    print("figure %s %s %s" % (name, value, unit), flush=True)


class DevServer(ServerProcess):
    """tidewell-server on a free loopback port, serving the browser build, with a database of its own."""

    def __init__(self, binary, settings, campaign, play, pictures):
        self.proc = subprocess.Popen(
            [binary, "--port", "0", "--db", ":memory:", "--settings", settings, "--campaign", campaign,
             "--pictures", pictures, "--play", play],
            stderr=subprocess.PIPE, text=True)
        first = self.proc.stderr.readline()
        m = re.search(r"listening on http://127\.0\.0\.1:(\d+)/", first)
        if not m:
            self.proc.kill()
            fail("the server did not start: " + first + self.proc.stderr.read())
        self.base = "http://127.0.0.1:%s/" % m.group(1)
        self.read_log()


# WebGL on the processor (SwiftShader): this machine has no graphics card, and Chromium gives no
# WebGL on SwiftShader unless asked.
WEBGL = ("--enable-unsafe-swiftshader", "--use-angle=swiftshader")
NO_WEBGL = ("--disable-webgl", "--disable-3d-apis")


# Counts the vertex uploads WebGL is given (window.tidewellUploads), from the page's first script on.
COUNT_UPLOADS = (
    "window.tidewellUploads = 0; [window.WebGLRenderingContext, window.WebGL2RenderingContext].forEach(function (c) {"
    "  if (!c) return; ['bufferData', 'bufferSubData'].forEach(function (n) { var f = c.prototype[n];"
    "    c.prototype[n] = function () { window.tidewellUploads++; return f.apply(this, arguments); }; }); });")


def browser(binary, workdir, metrics, agent, gl=WEBGL):
    driver = chromium(binary, os.path.join(workdir, "profile-%d-%d" % (metrics["width"], len(gl))),
                      flags=("--autoplay-policy=user-gesture-required",) + gl, gpu=gl == WEBGL,
                      experimental={"mobileEmulation": {"deviceMetrics": metrics, "userAgent": agent}},
                      page_load_timeout=60)
    driver.set_script_timeout(30)
    driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": COUNT_UPLOADS})
    return driver


class Page:
    """The game in the page: asked what the driver would answer, touched as a finger does."""

    def __init__(self, driver):
        self.driver = driver

    def ask(self, command):
        text = self.driver.execute_script(
            "return window.Module && Module.calledRun ? "
            "Module.ccall('tidewell_command', 'string', ['string'], [arguments[0]]) : null;", command)
        return json.loads(text) if text else None

    def scene(self):
        a = self.ask("scene")
        return a.get("scene") if a else None

    def wait_for(self, what, check, timeout):
        end = time.time() + timeout
        while time.time() < end:
            value = check()
            if value:
                return value
            time.sleep(0.1)
        fail("timed out waiting for " + what + " (scene %s)" % self.scene())

    def wait_scene(self, name, timeout=20):
        self.wait_for("scene " + name, lambda: self.scene() == name, timeout)

    def to_css(self, x, y):
        """Content units to the page's CSS pixels, by the letterbox the layout reports."""
        layout = self.ask("layout")
        screen = layout["screen"]
        w, h = self.driver.execute_script("return [innerWidth, innerHeight];")
        return ((x - screen["x"]) / screen["w"] * w, (y - screen["y"]) / screen["h"] * h)

    def find(self, object_id):
        for o in self.ask("layout")["objects"]:
            if o.get("id") == object_id:
                return o
        return None

    def touch(self, kind, points):
        self.driver.execute_cdp_cmd("Input.dispatchTouchEvent", {"type": kind, "touchPoints": points})

    def tap_css(self, x, y):
        self.touch("touchStart", [{"x": x, "y": y, "id": 1}])
        self.touch("touchEnd", [])

    def tap(self, object_id, timeout=15):
        o = self.wait_for("object " + object_id, lambda: self.find(object_id), timeout)
        x, y = self.to_css(o["x"] + o["w"] / 2, o["y"] + o["h"] / 2)
        self.tap_css(x, y)
        time.sleep(0.4)

    def type_into(self, field, text):
        """A tap on the field brings up the page's keyboard field; the text arrives as a keyboard's."""
        self.tap(field)
        self.wait_for("the keyboard field", lambda: self.driver.execute_script(
            "return document.activeElement && document.activeElement.id === 'text';"), 5)
        self.driver.execute_cdp_cmd("Input.insertText", {"text": text})
        time.sleep(0.2)

    def shot(self, path):
        """Saves a screenshot; returns it as PNG bytes."""
        png = self.driver.get_screenshot_as_png()
        with open(path, "wb") as f:
            f.write(png)
        return png

    def drawing(self, expected):
        """How the page draws (webgl or software), as it told the console."""
        drawing = self.driver.execute_script("return Module.tidewellDrawing;")
        said = self.driver.execute_script("return (window.tidewellConsole || []).join('\\n');")
        line = "drawing with WebGL" if expected == "webgl" else "drawing in software"
        if drawing != expected or line not in said:
            fail("the page draws %s (expected %s); its console: %s" % (drawing, expected, said))

    def frame_box(self):
        """The content area in the screenshot's pixels: left, top, right, bottom."""
        screen = self.ask("layout")["screen"]
        w, k = self.driver.execute_script("return [innerWidth, devicePixelRatio];")
        s = w / screen["w"]
        return (-screen["x"] * s * k, -screen["y"] * s * k,
                (screen["w"] + screen["x"]) * s * k, (screen["h"] + screen["y"]) * s * k)

    def grid(self, png, n=12):
        """The colours at n x n places spread over the content area of a screenshot, row by row."""
        left, top, right, bottom = self.frame_box()
        return colours_at(self.driver, png, [(left + (right - left) * (i + 0.5) / n, top + (bottom - top) * (j + 0.5) / n)
                                             for j in range(n) for i in range(n)])

    def check_picture(self, png, what):
        """A frame that reached the screen: a picture of many colours, not a blank or one-colour canvas."""
        colours = set(self.grid(png, 16))
        if len(colours) < 24:
            fail("%s: the screen shows %d colours at 256 places (a blank or wrong frame): %s"
                 % (what, len(colours), sorted(colours)[:8]))


def boot(page, base, figures):
    """The page loaded and its first frame shown, the tap to start, home."""
    driver = page.driver
    driver.get(base + "play/")
    page.wait_for("the first frame", lambda: driver.execute_script("return window.tidewellFirstFrameMs;"), 60)
    if figures:
        figures(driver.execute_script("return window.tidewellFirstFrameMs;"))
    # The page asks for the tap that lets it play sound; the game runs under it.
    if not driver.execute_script("return getComputedStyle(document.getElementById('start')).display != 'none';"):
        fail("no tap to start")
    w, h = driver.execute_script("return [innerWidth, innerHeight];")
    page.tap_css(w / 2, h / 2)
    page.wait_for("the start layer to go", lambda: driver.execute_script("return !!window.tidewellStarted;"), 5)
    page.wait_scene("home", 30)


def register(page, out=None):
    """Play leads a new member through the device login to the form, filled as a phone's keyboard does."""
    page.tap("playgame")
    page.wait_scene("register", 30)  # the device login is approved at its first poll
    for field, text in (("firstname", "สมชาย"), ("lastname", "Jaidee"), ("phone", "0812345678")):
        page.type_into(field, text)
    if out:
        page.shot(os.path.join(out, "browser-phone-register.png"))
    typed = {o["id"]: o.get("text") for o in page.ask("dump")["objects"] if o.get("kind") == "field"}
    if typed.get("firstname") != "สมชาย" or typed.get("phone") != "0812345678":
        fail("the keyboard's text did not reach the fields: %s" % typed)
    # The keyboard layer takes the next tap, which only puts the keyboard away.
    x, y = page.to_css(160, 300)
    page.tap_css(x, y)
    time.sleep(0.4)
    page.tap("btnsubmit")


def to_stage(page, out=None):
    """A new member through registration and the club to stage 1, under way."""
    register(page, out)
    page.wait_scene("team", 20)
    page.tap("btn_nextTeam")
    page.tap("btn_nextTeam")
    page.tap("btn_next")
    page.wait_scene("game", 20)
    page.wait_for("play", lambda: (page.ask("state").get("stage") or {}).get("playing"), 30)


def flipper_angles(page):
    """The rotation of every flipper picture on the table, left to right."""
    objects = page.ask("dump")["objects"]
    flippers = [o for o in objects if "flipper" in (o.get("image") or "").lower()]
    return [o["rotation"] for o in sorted(flippers, key=lambda o: o["x"])]


def play(args, chromium, workdir):
    server = DevServer(args.server, args.settings, args.campaign, args.play,
                       args.pictures or os.path.join(workdir, "pictures"))
    driver = None
    try:
        driver = browser(chromium, workdir, PHONE, ANDROID)
        page = Page(driver)
        first = []
        boot(page, server.base, first.append)
        first_frame = first[0]
        figure("navigation_to_first_frame", "%.0f" % first_frame, "ms")
        page.drawing("webgl")
        time.sleep(0.5)
        page.check_picture(page.shot(os.path.join(args.out, "browser-phone-home.png")), "home")
        # The stages' package follows the first frame in the background.
        page.wait_for("the stages' files", lambda: driver.execute_script(
            "return Module.FS.analyzePath('/game/sounds/background.mp3').exists;"), 60)
        sent = driver.execute_script(
            "return performance.getEntriesByType('resource').concat(performance.getEntriesByType('navigation'))"
            ".filter(function (e) { return /\\/play\\//.test(e.name); })"
            ".map(function (e) { return [e.name, e.encodedBodySize, e.startTime]; });")
        files, before = {}, 0
        for url, encoded, started in sent:
            name = url.rsplit("/", 1)[-1].split("?")[0] or "index.html"
            if name not in files and started < first_frame:
                before += encoded
            files[name] = encoded  # the icon is asked for twice
        for name, encoded in sorted(files.items()):
            figure("download_" + name, encoded, "bytes")
        figure("download_before_first_frame", before, "bytes")
        figure("download_total", sum(files.values()), "bytes")
        if driver.execute_script("return document.title;") != "Tidewell":
            fail("the page has no title")
        if not driver.execute_script("return !!document.querySelector('link[rel=icon]');"):
            fail("the page has no icon")

        to_stage(page, args.out)
        page.check_picture(page.shot(os.path.join(args.out, "browser-phone-stage.png")), "the stage")

        # Both halves, one after the other and then together, as two thumbs.
        w, h = driver.execute_script("return [innerWidth, innerHeight];")
        left, right = {"x": w * 0.25, "y": h * 0.8, "id": 1}, {"x": w * 0.75, "y": h * 0.8, "id": 2}
        page.wait_for("the flipper zones", lambda: page.find("button1") and page.find("button2"), 10)
        # "GO!" lies over the table for its first moments and takes the touches meanwhile.
        page.wait_for("GO! to go", lambda: page.ask("state")["stage"]["timeLeft"] <= 28, 10)
        rest = flipper_angles(page)
        if len(rest) != 4:
            fail("not two pairs of flippers on the table: %s" % rest)
        for name, points in (("left", [left]), ("right", [right]), ("both", [left, right])):
            expected = {"left": [True, False], "right": [False, True], "both": [True, True]}[name]
            page.touch("touchStart", points)
            seen, end = None, time.time() + 1.5
            while time.time() < end:
                held = flipper_angles(page)
                # The pairs: the two pictures left of the middle, and the two right of it.
                seen = [any(abs(a - b) > 1 for a, b in zip(held[:2], rest[:2])),
                        any(abs(a - b) > 1 for a, b in zip(held[2:], rest[2:]))]
                if seen == expected:
                    break
                time.sleep(0.05)
            page.touch("touchEnd", [])
            if seen != expected:
                fail("touching %s moved the pairs %s (at rest %s, held %s)" % (name, seen, rest, held))
            page.wait_for("the flippers to fall back", lambda: all(
                abs(a - b) <= 1 for a, b in zip(flipper_angles(page), rest)), 3)

        # Frames of play on a phone four times slower than this machine.
        driver.execute_cdp_cmd("Emulation.setCPUThrottlingRate", {"rate": 4})
        driver.execute_script("Module.ccall('tidewell_frame_stats_reset', null, [], []);")
        start_frames = json.loads(driver.execute_script(
            "return Module.ccall('tidewell_frame_stats', 'string', [], []);"))["frames"]
        start_uploads = driver.execute_script("return window.tidewellUploads;")
        began = time.time()
        for i in range(16):  # a flip every half second, as a player would
            page.touch("touchStart", [left if i % 2 else right])
            time.sleep(0.25)
            page.touch("touchEnd", [])
            time.sleep(0.25)
        stats = json.loads(driver.execute_script("return Module.ccall('tidewell_frame_stats', 'string', [], []);"))
        elapsed = time.time() - began
        uploads = (driver.execute_script("return window.tidewellUploads;") - start_uploads) / max(
            1, stats["frames"] - start_frames)
        figure("stage_vertex_uploads_per_frame", "%.2f" % uploads, "uploads")
        # A frame's pictures go to the card as one batch, not one upload (and GL pass) each.
        if uploads > 3:
            fail("%.1f vertex uploads a frame: the frame's drawing is not batched" % uploads)
        # Frames late under throttling must not move the loop off the browser's animation frames.
        timing = driver.execute_script("return [Browser.mainLoop.timingMode, Browser.mainLoop.timingValue];")
        driver.execute_cdp_cmd("Emulation.setCPUThrottlingRate", {"rate": 1})
        if timing != [1, 1]:
            fail("the game's loop left the animation frames under throttling (timing %s)" % timing)
        figure("stage_fps_cpu_throttled_4x", "%.1f" % ((stats["frames"] - start_frames) / elapsed), "fps")
        figure("stage_frame_interval_median_4x", "%.2f" % stats["intervalMs"], "ms")
        figure("stage_frame_interval_p95_4x", "%.2f" % stats["intervalP95Ms"], "ms")
        figure("stage_frame_work_median_4x", "%.2f" % stats["workMs"], "ms")
        figure("stage_frame_work_p95_4x", "%.2f" % stats["workP95Ms"], "ms")
        figure("stage_frame_present_median_4x", "%.2f" % stats["presentMs"], "ms")

        # The rest of the run untouched: game over after the stage (or after the next ones).
        scores = []

        def over():
            state = page.ask("state")
            if state.get("stage"):
                scores.append(state["stage"]["score"])
            return page.scene() == "gameover"

        page.wait_for("game over", over, 150)
        # The ball hit something in 30 seconds: the table's contacts reach the game in the browser too.
        if not scores or max(scores) <= 0:
            fail("stage 1 scored nothing (%s)" % scores[-5:])
        time.sleep(1)
        page.shot(os.path.join(args.out, "browser-phone-gameover.png"))
        if not any("POST /mobilescore.php 200" in l and "refused" not in l for l in server.lines):
            fail("the server accepted no stage report:\n" + "\n".join(server.lines[-30:]))
        page.tap("closeBtn")
        page.wait_scene("home", 20)
        page.tap("ranking")
        page.wait_scene("ranking", 20)
        time.sleep(1.5)
        page.shot(os.path.join(args.out, "browser-phone-ranking.png"))
        driver.quit()
        driver = None

        # The same page on a tablet: the content area letterboxed into its viewport.
        driver = browser(chromium, workdir, TABLET, TABLET_UA)
        page = Page(driver)
        boot(page, server.base, None)
        time.sleep(0.5)
        page.check_picture(page.shot(os.path.join(args.out, "browser-tablet-home.png")), "a tablet's home")
        print("ok: booted, registered, played stage 1 by touch, report accepted, game over and ranking shown")
    finally:
        if driver:
            driver.quit()
        server.stop()


def invite(args, chromium, workdir):
    """A member with no play left invites two friends: the dialog opens in a window of its own and
    its answer comes back to the game's page, which reports the friends to the campaign server."""
    with open(args.campaign, encoding="utf-8") as f:
        campaign = json.load(f)
    users = [u["id"] for u in campaign["facebook"]["users"]]
    campaign["plays_per_member"] = 0
    campaign["facebook"]["device_login"] = {"ending": "approve"}
    campaign["facebook"]["login_as"] = users[0]
    campaign_file = os.path.join(workdir, "campaign.json")
    with open(campaign_file, "w", encoding="utf-8") as f:
        json.dump(campaign, f, ensure_ascii=False)
    server = DevServer(args.server, args.settings, campaign_file, args.play,
                       args.pictures or os.path.join(workdir, "pictures"))
    driver = None
    try:
        from selenium.webdriver.common.by import By

        driver = browser(chromium, workdir, PHONE, ANDROID)
        page = Page(driver)
        boot(page, server.base, None)
        game_window = driver.current_window_handle
        register(page)
        page.tap("requestBtn", 20)
        page.wait_for("the dialog's window", lambda: len(driver.window_handles) == 2, 10)
        dialog = [h for h in driver.window_handles if h != game_window][0]
        driver.switch_to.window(dialog)
        page.wait_for("the dialog", lambda: driver.find_elements(By.ID, "send"), 20)
        if "redirect_uri=" + server.base + "play/dialog-return.html" not in urllib.parse.unquote(driver.current_url):
            fail("the dialog does not come back to the game's page: " + driver.current_url)
        for friend in users[1:3]:
            driver.find_element(By.ID, "to_" + friend).click()
        driver.find_element(By.ID, "send").click()
        # The return page hands the answer to the game's window and closes itself.
        page.wait_for("the dialog's window to close", lambda: len(driver.window_handles) == 1, 20)
        driver.switch_to.window(game_window)
        page.wait_for("the report of the friends",
                      lambda: any("addinvitefriend.php" in l for l in server.lines), 20)
        reported = [l for l in server.lines if "addinvitefriend.php" in l]
        if "2 invited" not in reported[0]:
            fail("the game reported %s" % reported)
        page.wait_for("the prompt to go", lambda: not page.find("requestBtn"), 10)
        page.shot(os.path.join(args.out, "browser-phone-invited.png"))
        print("ok: the dialog's answer came back to the page and the game reported two friends")
    finally:
        if driver:
            driver.quit()
        server.stop()


def software(args, chromium, workdir):
    """No WebGL: the page says so and draws in software, the same picture as with WebGL, and plays."""
    server = DevServer(args.server, args.settings, args.campaign, args.play,
                       args.pictures or os.path.join(workdir, "pictures"))
    driver = None
    try:
        homes = {}
        for gl, drawing in ((WEBGL, "webgl"), (NO_WEBGL, "software")):
            driver = browser(chromium, workdir, PHONE, ANDROID, gl)
            page = Page(driver)
            boot(page, server.base, None)
            page.drawing(drawing)
            time.sleep(1)
            image = page.shot(os.path.join(args.out, "browser-phone-home-%s.png" % drawing))
            page.check_picture(image, "home in " + drawing)
            homes[drawing] = page.grid(image, 24)
            if drawing == "webgl":
                driver.quit()
                driver = None
        # The same places of the same screen: a frame drawn wrong by either shows as a difference
        # almost everywhere (a shift, a scale, a swapped channel, a missing layer).
        diffs = sorted(max(abs(a - b) for a, b in zip(p, q)) for p, q in zip(homes["webgl"], homes["software"]))
        median, near = diffs[len(diffs) // 2], sum(d <= 40 for d in diffs) / len(diffs)
        figure("home_webgl_vs_software_median_difference", median, "levels")
        if median > 16 or near < 0.85:
            fail("home in WebGL and in software differ: median %d, %.0f%% of places within 40" % (median, near * 100))
        to_stage(page)
        w, h = driver.execute_script("return [innerWidth, innerHeight];")
        page.wait_for("GO! to go", lambda: page.ask("state")["stage"]["timeLeft"] <= 28, 10)
        rest = flipper_angles(page)
        page.touch("touchStart", [{"x": w * 0.25, "y": h * 0.8, "id": 1}])
        page.wait_for("the left flippers to rise", lambda: any(
            abs(a - b) > 1 for a, b in zip(flipper_angles(page)[:2], rest[:2])), 2)
        page.touch("touchEnd", [])
        page.check_picture(page.shot(os.path.join(args.out, "browser-phone-stage-software.png")),
                           "the stage in software")
        print("ok: without WebGL the page said so, drew home as WebGL does and played the stage")
    finally:
        if driver:
            driver.quit()
        server.stop()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("what", choices=("play", "invite", "software"))
    ap.add_argument("--server", required=True)
    ap.add_argument("--settings", required=True)
    ap.add_argument("--campaign", required=True)
    ap.add_argument("--play", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--pictures", help="the server's pictures (default: placeholders of its own)")
    args = ap.parse_args()
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if not chromium:
        print("skipped: no chromium installed")
        return SKIPPED
    if not os.path.isfile(os.path.join(args.play, "tidewell.wasm")):
        print("skipped: no browser build in %s (scripts/wasm-build.sh makes it)" % args.play)
        return SKIPPED
    os.makedirs(args.out, exist_ok=True)
    workdir = tempfile.mkdtemp(prefix="tidewell-browser-game-")
    try:
        {"play": play, "invite": invite, "software": software}[args.what](args, chromium, workdir)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
