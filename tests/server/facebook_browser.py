#!/usr/bin/env python3
"""The development server's Facebook web pages in a real browser: headless Chromium driven by Selenium.

  facebook_browser.py dialog --server BIN --settings FILE
      opens the app-request dialog with its redirect_uri at a loopback listener of this test, ticks
      two friends, sends, and checks what the listener received; then the invited friend finds the
      request in the Graph API.
  facebook_browser.py device --server BIN --settings FILE
      asks for a device login, approves its code on the device page as a picked user, and checks
      that device/login_status then answers a token for that user.

  facebook_browser.py game --server BIN --settings FILE --game BIN
      the game itself on an iPhone profile, driven line by line: a new member with no play left
      registers, gets the play-request prompt and presses invite; the dialog address the game
      opens goes to the browser, which ticks two friends and sends; the browser follows the
      redirect to the game's own listener, and the game reports the two friends to the campaign
      server with addinvitefriend.php.

Exits 77 (skipped) only when no Chromium is installed.
"""
import argparse
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from browsertest import Game, ServerProcess, chromium, fail  # noqa: E402

SKIPPED = 77
SENDER, FRIEND1, FRIEND2, OTHER = "100000000000201", "100000000000202", "100000000000203", "100000000000204"

CAMPAIGN = {
    "version": 1,
    "current_week": "1",
    "weeks": [{"id_week": "1", "name_week": "สัปดาห์ที่ 1"}],
    "clubs": [{"id_team": "1", "name_team": "Tide", "rank_team": "1"}],
    "facebook": {
        "users": [
            {"id": SENDER, "name": "Somchai Jaidee", "first_name": "Somchai", "last_name": "Jaidee"},
            {"id": FRIEND1, "name": "สมหญิง รักบอล"},
            {"id": FRIEND2, "name": "Anan Wongsa"},
            {"id": OTHER, "name": "Malee Srisuk"},
        ],
        # Nobody approves a code by polling: only the device page does.
        "device_login": {"ending": "page"},
    },
}


class DevServer(ServerProcess):
    """tidewell-server on a free loopback port with a throw-away database and campaign."""

    def __init__(self, binary, settings, workdir, campaign_data=None):
        campaign = os.path.join(workdir, "campaign.json")
        with open(campaign, "w", encoding="utf-8") as f:
            json.dump(campaign_data or CAMPAIGN, f, ensure_ascii=False)
        self.proc = subprocess.Popen(
            [binary, "--port", "0", "--db", ":memory:", "--settings", settings, "--campaign", campaign,
             "--pictures", os.path.join(workdir, "pictures")],
            stderr=subprocess.PIPE, text=True)
        first = self.proc.stderr.readline()
        m = re.search(r"listening on http://127\.0\.0\.1:(\d+)/", first)
        if not m:
            self.proc.kill()
            fail("the server did not start: " + first + self.proc.stderr.read())
        self.base = "http://127.0.0.1:%s/" % m.group(1)
        self.graph, self.www = self.base + "graph/", self.base + "www/"
        self.read_log()


def call(url, form=None):
    """(HTTP status, decoded JSON) of a GET, or of a POST of form."""
    data = urllib.parse.urlencode(form).encode() if form is not None else None
    try:
        with urllib.request.urlopen(urllib.request.Request(url, data=data), timeout=10) as r:
            return r.status, json.loads(r.read().decode())
    except urllib.error.HTTPError as e:
        return e.code, json.loads(e.read().decode() or "null")


class Listener:
    """The game's one-shot redirect target: records each request target exactly as sent."""

    def __init__(self):
        self.targets = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                outer.targets.append(self.path)
                page = b"<html><body><p id='done'>You can close this window.</p></body></html>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                self.wfile.write(page)

            def log_message(self, *args):
                pass

        self.httpd = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def wait_for(self, needle, seconds=20):
        # A bound, not a timing: only keeps a broken page from hanging the suite.
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            for t in self.targets:
                if needle in t:
                    return t
            time.sleep(0.05)
        return None

    def stop(self):
        self.httpd.shutdown()


def browser(binary, workdir):
    return chromium(binary, os.path.join(workdir, "profile"))


def device_login(server, app_token, as_user=None):
    """Starts a device login; with as_user, approves it on the device page over HTTP and returns the token."""
    status, start = call(server.graph + "device/login",
                         {"access_token": app_token, "scope": "publish_actions,email,user_likes,user_birthday"})
    if status != 200:
        fail("device/login answered %d: %s" % (status, start))
    if as_user is None:
        return start
    req = urllib.request.Request(server.www + "device", data=urllib.parse.urlencode(
        {"user_code": start["user_code"], "as": as_user, "action": "approve"}).encode())
    with urllib.request.urlopen(req, timeout=10):
        pass
    status, done = call(server.graph + "device/login_status", {"access_token": app_token, "code": start["code"]})
    if status != 200 or "access_token" not in done:
        fail("login_status after approval answered %d: %s" % (status, done))
    return done["access_token"]


def run_dialog(driver, server, settings):
    from selenium.webdriver.common.by import By

    listener = Listener()
    try:
        query = urllib.parse.urlencode({
            "app_id": settings["appId"],
            "title": "Invite your friends to get 1,000 coins!",
            "message": "Check this out my friend, I really enjoy playing it!",
            "redirect_uri": "http://127.0.0.1:%d/" % listener.port,
        })
        driver.get(server.www + "dialog/apprequests?" + query)
        if driver.find_element(By.ID, "title").text != "Invite your friends to get 1,000 coins!":
            fail("the dialog shows another title: " + driver.find_element(By.ID, "title").text)
        if "Somchai Jaidee" not in driver.find_element(By.ID, "from").text:
            fail("the dialog is not sent as the login_as user")
        if driver.find_elements(By.ID, "to_" + SENDER):
            fail("the sender is offered as a friend")
        for friend in (FRIEND1, FRIEND2):
            driver.find_element(By.ID, "to_" + friend).click()
        driver.find_element(By.ID, "send").click()

        target = listener.wait_for("request=")
        if target is None:
            fail("the browser never came back to the listener (it saw %s)" % listener.targets)
        m = re.fullmatch(r"/\?request=(\d+)&to%5B0%5D=(\d+)&to%5B1%5D=(\d+)", target)
        if not m:
            fail("the listener received " + target)
        request, to0, to1 = m.groups()
        if (to0, to1) != (FRIEND1, FRIEND2):
            fail("to[0], to[1] are %s, %s" % (to0, to1))
        params = urllib.parse.parse_qs(urllib.parse.urlsplit(target).query)
        if params.get("to[0]") != [FRIEND1] or params.get("to[1]") != [FRIEND2]:
            fail("the query does not decode to to[0], to[1]: %s" % params)
        if page_element(driver, "done").text != "You can close this window.":
            fail("the browser does not show the listener's page")
    finally:
        listener.stop()

    # The invitation reached the friend, as its next play's sweep reads it.
    token = device_login(server, settings["appId"] + "|" + settings["fb_client_token"], FRIEND2)
    status, pending = call(server.graph + "me/apprequests?" + urllib.parse.urlencode(
        {"app_id": settings["appId"], "access_token": token}))
    entries = [e for e in pending.get("data", []) if e.get("id") == request + "_" + FRIEND2]
    if status != 200 or len(entries) != 1 or entries[0]["from"]["id"] != SENDER:
        fail("the invited friend's requests: %d %s" % (status, pending))
    return [token]


def page_element(driver, element_id):
    """The element of the page a click led to: the browser may still be loading it."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions
    from selenium.webdriver.support.ui import WebDriverWait

    return WebDriverWait(driver, 10).until(expected_conditions.presence_of_element_located((By.ID, element_id)))


def run_device(driver, server, settings):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select

    app_token = settings["appId"] + "|" + settings["fb_client_token"]
    start = device_login(server, app_token)
    poll = {"access_token": app_token, "code": start["code"]}
    status, pending = call(server.graph + "device/login_status", poll)
    if status != 400 or pending["error"].get("error_subcode") != 1349174:
        fail("before approval login_status answered %d: %s" % (status, pending))

    driver.get(start["verification_uri"])
    field = driver.find_element(By.ID, "user_code")
    field.clear()
    field.send_keys(start["user_code"].lower())
    Select(driver.find_element(By.ID, "as")).select_by_value(FRIEND1)
    driver.find_element(By.ID, "approve").click()
    result = page_element(driver, "result").text
    if result != "Success!":
        fail("the device page answered " + result)

    status, done = call(server.graph + "device/login_status", poll)
    if status != 200 or not done.get("access_token"):
        fail("after approval login_status answered %d: %s" % (status, done))
    status, me = call(server.graph + "me?" + urllib.parse.urlencode(
        {"fields": "id,name", "access_token": done["access_token"]}))
    if status != 200 or me != {"id": FRIEND1, "name": "สมหญิง รักบอล"}:
        fail("the token is not the picked user's: %d %s" % (status, me))
    status, spent = call(server.graph + "device/login_status", poll)
    if status != 400 or spent["error"].get("error_subcode") != 1349152:
        fail("a spent code answered %d: %s" % (status, spent))
    return [done["access_token"], start["code"]]


def run_game(driver, server, settings, game_binary, workdir):
    from selenium.webdriver.common.by import By

    game_settings = dict(settings, HOST=server.base, graph_base=server.graph, fb_www=server.www)
    settings_file = os.path.join(workdir, "game-settings.json")
    with open(settings_file, "w", encoding="utf-8") as f:
        json.dump(game_settings, f, ensure_ascii=False)
    game = Game(game_binary, settings_file)
    try:
        game.do("wait 1500")
        game.do("tap playgame")
        game.do("wait 8000")  # the device login is approved at its first poll
        if game.do("scene")["scene"] != "register":
            fail("a new member is not on the registration form")
        for line in ("type firstname Somchai", "type lastname Jaidee", "type phone 0812345678",
                     "tapxy 160 300", "tap btnsubmit", "wait 1500", "tap requestBtn", "wait 1500"):
            game.do(line)
        urls = game.do("events")["urls"]
        dialogs = [u for u in urls if "/dialog/apprequests?" in u]
        if len(dialogs) != 1:
            fail("the game opened %s" % urls)
        driver.get(dialogs[0])
        for friend in (FRIEND1, FRIEND2):
            driver.find_element(By.ID, "to_" + friend).click()
        # The game reads its listener inside its loop, and the click waits for the page the game
        # answers: the browser sends on a thread while the game runs until the report has gone out.
        sent = []

        def send():
            try:
                driver.find_element(By.ID, "send").click()
                sent.append("page")
            except Exception as e:  # reported below, on the test's own thread
                sent.append(e)

        clicking = threading.Thread(target=send)
        clicking.start()
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and not any("addinvitefriend.php" in l for l in server.lines):
            game.do("wait 100")
        clicking.join(timeout=30)
        if sent != ["page"]:
            fail("the browser's redirect to the game got no page: %s" % sent)
        reported = [l for l in server.lines if "addinvitefriend.php" in l]
        if not reported or "2 invited" not in reported[0]:
            fail("the game reported %s" % reported)
        prompt_gone = game.do("dump")
        if any(o.get("id") == "requestBtn" for o in prompt_gone["objects"]):
            fail("the prompt is still shown after the report")
    finally:
        game.stop()
    return []


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("page", choices=("dialog", "device", "game"))
    parser.add_argument("--server", required=True)
    parser.add_argument("--settings", required=True)
    parser.add_argument("--game", help="the game binary (for the game page)")
    args = parser.parse_args()

    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if not chromium:
        print("SKIPPED: no chromium installed (scripts/setup.sh installs it)")
        return SKIPPED
    with open(args.settings, encoding="utf-8") as f:
        settings = json.load(f)
    if not settings.get("appId") or not settings.get("fb_client_token"):
        fail(args.settings + " lacks appId or fb_client_token")

    with tempfile.TemporaryDirectory(prefix="tidewell-browser-") as workdir:
        campaign = None
        if args.page == "game":
            # A member with no play left, logging in as the sender at the first poll.
            campaign = json.loads(json.dumps(CAMPAIGN))
            campaign["plays_per_member"] = 0
            campaign["facebook"]["device_login"] = {"ending": "approve"}
            campaign["facebook"]["login_as"] = SENDER
        server = DevServer(args.server, args.settings, workdir, campaign)
        driver = None
        try:
            driver = browser(chromium, workdir)
            if args.page == "game":
                secrets = run_game(driver, server, settings, args.game, workdir)
            else:
                secrets = (run_dialog if args.page == "dialog" else run_device)(driver, server, settings)
        finally:
            if driver is not None:
                driver.quit()
            server.stop()
        for line in server.lines:
            for secret in secrets + [settings["fb_client_token"]]:
                if secret in line:
                    fail("a secret in the server's log: " + line)
    print("ok: the %s page in %s" % (args.page, chromium))
    return 0


if __name__ == "__main__":
    sys.exit(main())
