#!/usr/bin/env python3
"""Frames of a stage in the browser build, drawn with WebGL and in software, at 1x and 4x CPU throttling
(4x: a mid-range phone), in headless Chromium as a 360 x 640 phone.

  bench/browser_frames.py --server BIN --play DIR [--settings FILE] [--campaign FILE] [--seconds N]

For each way of drawing and each throttling, one line: the frame rate (frames over the stretch), the
median and 5th percentile frame rate (from the median and 95th percentile interval between frames)
and the main thread's frame work, median and 95th percentile. This machine has no graphics card:
Chromium's WebGL here is SwiftShader, drawn by the processor (the page then draws at CSS pixels).
"""
import argparse
import json
import os
import shutil
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(here, "..", "tests", "support"))
import browser_game as game  # noqa: E402


def stretch(page, seconds):
    driver = page.driver
    w, h = driver.execute_script("return [innerWidth, innerHeight];")
    driver.execute_script("Module.ccall('tidewell_frame_stats_reset', null, [], []);")
    first = json.loads(driver.execute_script("return Module.ccall('tidewell_frame_stats', 'string', [], []);"))
    began = time.time()
    for i in range(int(seconds * 2)):  # a flip every half second, as a player would
        page.touch("touchStart", [{"x": w * (0.25 if i % 2 else 0.75), "y": h * 0.8, "id": 1}])
        time.sleep(0.25)
        page.touch("touchEnd", [])
        time.sleep(0.25)
    stats = json.loads(driver.execute_script("return Module.ccall('tidewell_frame_stats', 'string', [], []);"))
    return (stats["frames"] - first["frames"]) / (time.time() - began), stats


def main():
    root = os.path.join(here, "..")
    ap = argparse.ArgumentParser()
    ap.add_argument("--server", required=True)
    ap.add_argument("--play", required=True)
    ap.add_argument("--settings", default=os.path.join(root, "config", "dev.json"))
    ap.add_argument("--campaign", default=os.path.join(root, "config", "campaign.json"))
    ap.add_argument("--seconds", type=float, default=8)
    args = ap.parse_args()
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if not chromium:
        print("skipped: no chromium installed")
        return 77
    workdir = tempfile.mkdtemp(prefix="tidewell-browser-frames-")
    try:
        for gl, name in ((game.WEBGL, "webgl"), (game.NO_WEBGL, "software")):
            # A server of its own each time: the member registered by the last one would skip the form.
            server = game.DevServer(args.server, args.settings, args.campaign, args.play,
                                    os.path.join(workdir, "pictures-" + name))
            driver = game.browser(chromium, workdir, game.PHONE, game.ANDROID, gl)
            try:
                page = game.Page(driver)
                game.boot(page, server.base, None)
                page.drawing(name)
                game.to_stage(page)
                page.wait_for("GO! to go", lambda: page.ask("state")["stage"]["timeLeft"] <= 28, 10)
                for rate in (1, 4):
                    driver.execute_cdp_cmd("Emulation.setCPUThrottlingRate", {"rate": rate})
                    fps, s = stretch(page, args.seconds)
                    print("%-8s %dx  fps %5.1f  median %5.1f  p5 %5.1f  work median %5.2f ms  p95 %5.2f ms"
                          % (name, rate, fps, 1000 / max(s["intervalMs"], 1e-3), 1000 / max(s["intervalP95Ms"], 1e-3),
                             s["workMs"], s["workP95Ms"]), flush=True)
                driver.execute_cdp_cmd("Emulation.setCPUThrottlingRate", {"rate": 1})
            finally:
                driver.quit()
                server.stop()
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
