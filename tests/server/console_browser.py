#!/usr/bin/env python3
"""The operator's console in a real browser: headless Chromium driven by Selenium, as an operator uses it.

  console_browser.py operator --server BIN --settings FILE
      a failed login, then a day's work: the campaign closed and changed (the game's status sees it),
      a week's counts, refusals by reason, plot and ranking, a member search that finds a hostile name
      shown as text, plays granted, a member blocked whose next report is then refused, the CSV
      export, the audit log and the logout; then another account locked out by repeated failures.
  console_browser.py pictures --server BIN --settings FILE --game BIN
      the game shows the prizes page; an operator uploads a broken file (refused, nothing replaced)
      and then a new picture, and the game shows the new one on its next visit.

Exits 77 (skipped) only when no Chromium is installed.
"""
import argparse
import csv
import hashlib
import io
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from browsertest import Game, ServerProcess, chromium, fail  # noqa: E402

SKIPPED = 77
OPERATOR, PASSWORD = "ops", "correct horse battery"
NIGHT, NIGHT_PASSWORD = "night", "another long password"
HOSTILE = "<script>alert(1)</script>"

CAMPAIGN = {
    "version": 1,
    "current_week": "1",
    "plays_per_member": 3,
    "weeks": [{"id_week": "1", "name_week": "สัปดาห์ที่ 1", "team_points": {"1": 3}},
              {"id_week": "2", "name_week": "สัปดาห์ที่ 2"}],
    "clubs": [{"id_team": "1", "name_team": "Tide", "rank_team": "1"}],
    "winners": [{"number": "1", "picture": "uploads/winner/week1.png"}],
}


def check(cond, why):
    if not cond:
        fail(why)


def password_hash(binary, password):
    out = subprocess.run([binary, "--hash-password"], input=password + "\n", capture_output=True, text=True,
                         timeout=30)
    check(out.returncode == 0 and out.stdout.startswith("$argon2id$"), "no hash: " + out.stderr)
    return out.stdout.strip()


class DevServer(ServerProcess):
    """tidewell-server with the console on, on free loopback ports, with a throw-away database."""

    def __init__(self, binary, settings, workdir):
        campaign = json.loads(json.dumps(CAMPAIGN))
        campaign["operators"] = [{"name": OPERATOR, "password_hash": password_hash(binary, PASSWORD)},
                                 {"name": NIGHT, "password_hash": password_hash(binary, NIGHT_PASSWORD)}]
        path = os.path.join(workdir, "campaign.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(campaign, f, ensure_ascii=False)
        self.pictures = os.path.join(workdir, "pictures")
        self.proc = subprocess.Popen(
            [binary, "--port", "0", "--console-port", "0", "--db", os.path.join(workdir, "campaign.db"),
             "--settings", settings, "--campaign", path, "--pictures", self.pictures],
            stderr=subprocess.PIPE, text=True)
        first, second = self.proc.stderr.readline(), self.proc.stderr.readline()
        game = re.search(r"listening on http://127\.0\.0\.1:(\d+)/", first)
        console = re.search(r"console on (http://127\.0\.0\.1:\d+/console/)", second)
        if not game or not console:
            self.proc.kill()
            fail("the server did not start: " + first + second)
        self.base = "http://127.0.0.1:%s/" % game.group(1)
        self.console = console.group(1)
        self.read_log()


class Player:
    """The game's side of the campaign over HTTP: what a phone sends for one member."""

    def __init__(self, server, key, fbid):
        self.server, self.key, self.fbid = server, key, fbid

    def post(self, endpoint, fields):
        data = urllib.parse.urlencode(fields + [("device", "22")]).encode()
        with urllib.request.urlopen(urllib.request.Request(self.server.base + endpoint, data=data), timeout=10) as r:
            text = r.read().decode()
        return json.loads(text) if text[:1] == "{" else text

    def ok(self, endpoint, fields):
        answer = self.post(endpoint, fields)
        return answer == "Y" or (isinstance(answer, dict) and answer.get("status") == "true")

    def join(self, first, last, phone, facebook_name=None):
        if facebook_name is not None:
            check(self.post("addmemberfb.php", [("fbid", self.fbid), ("name", facebook_name), ("first_name", first),
                                                ("last_name", last), ("username", ""), ("birthday", ""),
                                                ("gender", ""), ("email", ""), ("format_json", "")]) == "Y",
                  "addmemberfb")
        check(self.ok("register.php", [("fbid", self.fbid), ("firstname", first), ("lastname", last),
                                       ("phone", phone)]), "register " + self.fbid)
        check(self.ok("selectteam.php", [("fbid", self.fbid), ("id_team", "1")]), "selectteam")

    def ticket(self, stage):
        return self.ok("playgame.php", [("fbid", self.fbid), ("command", str(stage)), ("team_id", "1"),
                                        ("player_id", "0"), ("week_id", "1")])

    def report(self, stage, score, key=None):
        detail = stage_detail(score)
        sault = hashlib.sha512((str(int(time.time())) + (key or self.key)).encode()).hexdigest()
        detailhash = hashlib.sha512((detail + sault + (key or self.key)).encode()).hexdigest()
        return self.ok("mobilescore.php", [("fbid", self.fbid), ("command", str(stage)), ("total", str(score)),
                                           ("detail", detail), ("detailhash", detailhash), ("sault", sault)])


def stage_detail(score):
    """A plausible stage worth exactly score points (a multiple of 10): big hits first, stamps falling."""
    points = [10, 20, 50, 100, 200, 1000]
    lists = [[] for _ in points]
    for k in range(5, -1, -1):
        n = score // points[k]
        score -= n * points[k]
        lists[k] = [30 - (i * 29) // max(n, 1) for i in range(n)]
    encode = lambda l: "[" + ",".join(str(v) for v in l) + "]"
    return "[" + ",".join(encode(l) for l in lists) + "," + encode([len(l) for l in lists]) + "," + \
        encode([20, 9]) + ",0]"


def browser(binary, workdir):
    return chromium(binary, os.path.join(workdir, "profile"),
                    experimental={"prefs": {"download.default_directory": os.path.join(workdir, "downloads"),
                                            "download.prompt_for_download": False}})


def element(driver, element_id):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions
    from selenium.webdriver.support.ui import WebDriverWait

    return WebDriverWait(driver, 10).until(expected_conditions.presence_of_element_located((By.ID, element_id)))


def text_of(driver, element_id):
    return element(driver, element_id).text


def log_in(driver, server, name, password):
    driver.get(server.console)
    check(driver.current_url.endswith("/console/login"), "no login page first: " + driver.current_url)
    element(driver, "name").send_keys(name)
    element(driver, "password").send_keys(password)
    submit(driver, "signin")


def submit(driver, button_id):
    """Clicks a form's button and waits until the page it led to has replaced this one."""
    from selenium.common.exceptions import StaleElementReferenceException, WebDriverException
    from selenium.webdriver.support.ui import WebDriverWait

    button = element(driver, button_id)
    button.click()

    def replaced(_):
        try:
            button.is_enabled()
            return False
        except StaleElementReferenceException:
            return True
        except WebDriverException as e:
            # Asked while the old page is being torn down, chromedriver says so in its own words.
            if "does not belong to the document" in str(e):
                return True
            raise

    WebDriverWait(driver, 10).until(replaced)


def no_alert(driver, where):
    from selenium.common.exceptions import NoAlertPresentException
    try:
        driver.switch_to.alert
        fail("a script ran on " + where)
    except NoAlertPresentException:
        pass


def shot(driver, name):
    """With TIDEWELL_SHOTS set, the page as the browser shows it, for a person to look at."""
    if os.environ.get("TIDEWELL_SHOTS"):
        driver.set_window_size(1200, 1400)
        driver.save_screenshot(os.path.join(os.environ["TIDEWELL_SHOTS"], name))


def run_operator(driver, server, settings, workdir):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select

    key = settings["KEYMD5"]
    hostile = Player(server, key, "100000000000301")
    hostile.join(HOSTILE, "Hacker", "0811111111", facebook_name=HOSTILE)
    anan = Player(server, key, "100000000000302")
    anan.join("Anan", "Wongsa", "0822222222")
    for p, score in ((hostile, 2500), (anan, 1800)):
        check(p.ticket(1) and p.report(1, score), "a run of " + p.fbid)
    check(not anan.report(1, 1800), "a second report on a closed ticket")  # no ticket
    check(not anan.report(1, 990, key="0" * 32), "a report signed with another key")

    # A failed login says so and lets nobody in.
    log_in(driver, server, OPERATOR, "not the password")
    check("Wrong name or password" in text_of(driver, "error"), "no message for a failed login")
    driver.get(server.console + "members")
    check(driver.current_url.endswith("/console/login"), "members shown without a session")

    log_in(driver, server, OPERATOR, PASSWORD)
    check(text_of(driver, "state") == "open", "the campaign page")

    # The campaign, closed and given a new version and a third week, as the game's boot check sees it.
    element(driver, "active").click()
    version = element(driver, "version-field")
    version.clear()
    version.send_keys("2")
    weeks = element(driver, "weeks")
    weeks.send_keys("3 สัปดาห์ที่ 3\n")
    submit(driver, "save-campaign")
    check(text_of(driver, "notice") == "Campaign saved.", "no notice after saving")
    check(text_of(driver, "state") == "closed" and text_of(driver, "version") == "2", "the page's campaign")
    status = anan.post("statusmobile.php", [("force", settings["force"])])
    check(status["active"] == "false" and status["version"] == 2 and len(status["list_week"]) == 3,
          "statusmobile after the change: %s" % status)
    check(not anan.ticket(1), "a ticket while closed")
    # An impossible change is refused whole.
    element(driver, "active").click()
    weeks = element(driver, "weeks")
    weeks.clear()
    weeks.send_keys("9 only\n")
    submit(driver, "save-campaign")
    check("current week must be one of the weeks" in text_of(driver, "error"), "a bad change accepted")
    check(anan.post("statusmobile.php", [("force", settings["force"])])["active"] == "false", "half a change")
    # Open again.
    driver.get(server.console)
    element(driver, "active").click()
    submit(driver, "save-campaign")
    check(text_of(driver, "state") == "open", "reopened")

    # The week: counts, refusals by reason, the plot and the ranking with its score cards.
    driver.find_element(By.LINK_TEXT, "1").click()
    check(text_of(driver, "players") == "2" and text_of(driver, "plays") == "2" and
          text_of(driver, "accepted") == "2", "the week's counts")
    refusals = {row.get_attribute("id"): row.find_elements(By.TAG_NAME, "td")[1].text
                for row in element(driver, "refusals").find_elements(By.CSS_SELECTOR, "tr[id]")}
    check(refusals["refused-no-ticket"] == "1" and refusals["refused-stale"] == "1" and
          refusals["refused-blocked"] == "0", "refusals by reason: %s" % refusals)
    check(len(element(driver, "plays-bars").find_elements(By.TAG_NAME, "rect")) == 1, "no plot")
    ranking = element(driver, "ranking").find_elements(By.TAG_NAME, "tr")
    check(len(ranking) == 3, "ranking rows")
    first = [td.text for td in ranking[1].find_elements(By.TAG_NAME, "td")]
    check(first[1] == HOSTILE, "the hostile name as text: %s" % first)
    check(first[4:] == ["2500", "0", "0", "2500", "3", "2503"], "the score card: %s" % first)
    no_alert(driver, "the week page")
    shot(driver, "console-week.png")

    # The export, downloaded as the link gives it.
    element(driver, "export").click()
    downloads = os.path.join(workdir, "downloads")
    for _ in range(100):
        files = [f for f in os.listdir(downloads) if f.endswith(".csv")] if os.path.isdir(downloads) else []
        if files:
            break
        time.sleep(0.1)
    check(files, "no CSV downloaded")
    with open(os.path.join(downloads, files[0]), encoding="utf-8-sig") as f:
        rows = list(csv.reader(f))
    check(rows[1][1] == HOSTILE and rows[1][4] == "0811111111",
          "the export's first row: %s" % rows[1])
    check(rows[2][1] == "Anan Wongsa" and rows[2][4] == "0822222222", "the export's second row: %s" % rows[2])

    # Members: found by phone, a hostile name shown as text, plays granted, blocked.
    driver.get(server.console + "members")
    element(driver, "q").send_keys("08111")
    submit(driver, "search")
    links = element(driver, "members").find_elements(By.TAG_NAME, "a")
    check([a.text for a in links] == [hostile.fbid], "search by phone")
    check(HOSTILE in element(driver, "members").text, "the hostile name in the results")
    no_alert(driver, "the search results")
    links[0].click()
    check(text_of(driver, "member-name") == HOSTILE, "the member page's name")
    runs = element(driver, "runs").find_elements(By.TAG_NAME, "tr")
    check(len(runs) == 2 and "stage 1: 2500" in runs[1].text, "the member's run with its report")
    shot(driver, "console-member.png")
    no_alert(driver, "the member page")
    plays = element(driver, "plays")
    plays.clear()
    plays.send_keys("4")
    submit(driver, "grant")
    check(text_of(driver, "notice") == "4 plays granted." and text_of(driver, "plays-left") == "6",
          "plays after the grant")
    check(hostile.post("checkgame.php", [("fbid", hostile.fbid)])["count"] == "6", "the game's count")
    check(hostile.ticket(2), "stage 2 earned before the block")
    submit(driver, "block")
    check("blocked" in text_of(driver, "member-state"), "blocked state")
    check(not hostile.report(2, 3000), "a blocked member's report was accepted")
    driver.refresh()
    check("blocked" in element(driver, "member-refusals").text, "the refusal on the member page")
    ranking = hostile.post("ranking.php", [("fbid", hostile.fbid), ("week", "1"), ("current_page", "1"),
                                           ("command", "22")])
    check([r["fbid"] for r in ranking["rank"]] == [anan.fbid], "the blocked member in the ranking")
    driver.get(server.console + "week?id=1")
    check(text_of(driver, "refused-blocked").endswith("1"), "blocked refusals counted")
    check(HOSTILE not in element(driver, "ranking").text, "the blocked member on the week page")
    driver.get(server.console + "member?fbid=" + hostile.fbid)
    submit(driver, "unblock")
    check("playing" in text_of(driver, "member-state"), "unblocked")

    # The audit log holds every change, by whom.
    driver.get(server.console + "audit")
    audit = element(driver, "audit").text
    for needle in ("campaign", "grant plays", "block", "unblock", "export", "failed login"):
        check(needle in audit, "the audit log lacks " + needle)

    # Logging out ends the session: the pages go back to the login.
    submit(driver, "logout")
    check(driver.current_url.endswith("/console/login"), "logout")
    driver.get(server.console + "audit")
    check(driver.current_url.endswith("/console/login"), "audit shown after the logout")

    # Another account, locked after five failures: even its right password is not taken then.
    for _ in range(5):
        log_in(driver, server, NIGHT, "wrong again!")
        check("Wrong name or password" in text_of(driver, "error"), "a failure's message")
    log_in(driver, server, NIGHT, NIGHT_PASSWORD)
    check("Too many failed logins" in text_of(driver, "error"), "no lockout")
    check(driver.current_url.endswith("/console/login"), "logged in while locked")
    return [PASSWORD, NIGHT_PASSWORD, "wrong again!", "not the password"]


def png(width, height, rgb):
    raw = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    chunk = lambda kind, data: struct.pack(">I", len(data)) + kind + data + \
        struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def pixels(path):
    """(width, height, rows of RGB tuples) of an 8-bit RGB or RGBA PNG, as the game's screenshots are."""
    data = open(path, "rb").read()
    at, idat, head = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            head = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour = head[0], head[1], head[2], head[3]
    check(depth == 8 and colour in (2, 6), "a screenshot of another kind")
    bpp = 3 if colour == 2 else 4
    raw, stride, rows, prev = zlib.decompress(idat), width * bpp, [], bytearray(width * bpp)
    for y in range(height):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(width)])
        prev = line
    return width, height, rows


def share_of(path, rgb, tolerance=24):
    _, _, rows = pixels(path)
    match = sum(1 for row in rows for p in row if all(abs(p[i] - rgb[i]) <= tolerance for i in range(3)))
    return match / float(sum(len(row) for row in rows))


def run_pictures(driver, server, settings, game_binary, workdir):
    game_settings = dict(settings, HOST=server.base)
    settings_file = os.path.join(workdir, "game-settings.json")
    with open(settings_file, "w", encoding="utf-8") as f:
        json.dump(game_settings, f, ensure_ascii=False)
    red = (200, 16, 24)
    game = Game(game_binary, settings_file)
    try:
        game.do("wait 1500")
        game.do("open prizesrules")
        game.do("wait 2000")
        before = os.path.join(workdir, "before.png")
        game.do("shot " + before)
        check(share_of(before, red) < 0.01, "red before any upload")

        log_in(driver, server, OPERATOR, PASSWORD)
        element(driver, "logout")  # logged in: the login's answer has set the cookie
        driver.get(server.console + "pictures")
        broken = os.path.join(workdir, "broken.png")
        with open(broken, "wb") as f:
            f.write(png(641, 1870, red)[:3000])
        element(driver, "picture-1-file").send_keys(broken)
        submit(driver, "picture-1-upload")
        check("nothing was replaced" in text_of(driver, "error"), "a broken upload taken")
        game.do("open home")
        game.do("wait 500")
        game.do("open prizesrules")
        game.do("wait 2000")
        game.do("shot " + before)
        check(share_of(before, red) < 0.01, "a broken upload reached the game")

        fresh = os.path.join(workdir, "ruleprize.png")
        with open(fresh, "wb") as f:
            f.write(png(641, 1870, red))
        driver.get(server.console + "pictures")
        element(driver, "picture-1-file").send_keys(fresh)
        submit(driver, "picture-1-upload")
        check(text_of(driver, "notice") == "uploads/ruleprize.png replaced.", "the upload's notice")
        with open(os.path.join(server.pictures, "uploads", "ruleprize.png"), "rb") as f:
            check(f.read() == open(fresh, "rb").read(), "the served file is not the upload")

        # The game's next visit fetches the picture anew.
        game.do("open home")
        game.do("wait 500")
        game.do("open prizesrules")
        game.do("wait 2000")
        after = os.path.join(workdir, "after.png")
        game.do("shot " + after)
        shown = share_of(after, red)
        check(shown > 0.15, "the game does not show the new picture (%.3f of the screen)" % shown)
        if os.environ.get("TIDEWELL_SHOTS"):
            shutil.copy(after, os.path.join(os.environ["TIDEWELL_SHOTS"], "console-game-after-upload.png"))
            shot(driver, "console-pictures.png")
    finally:
        game.stop()
    return [PASSWORD]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("page", choices=("operator", "pictures"))
    parser.add_argument("--server", required=True)
    parser.add_argument("--settings", required=True)
    parser.add_argument("--game", help="the game binary (for the pictures page)")
    args = parser.parse_args()

    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if not chromium:
        print("SKIPPED: no chromium installed (scripts/setup.sh installs it)")
        return SKIPPED
    with open(args.settings, encoding="utf-8") as f:
        settings = json.load(f)

    with tempfile.TemporaryDirectory(prefix="tidewell-console-") as workdir:
        server = DevServer(args.server, args.settings, workdir)
        driver = None
        try:
            driver = browser(chromium, workdir)
            if args.page == "operator":
                secrets = run_operator(driver, server, settings, workdir)
            else:
                secrets = run_pictures(driver, server, settings, args.game, workdir)
        finally:
            if driver is not None:
                driver.quit()
            server.stop()
        for line in server.lines:
            for secret in secrets:
                if secret in line:
                    fail("a password in the server's log: " + line)
    print("ok: the console's %s pages in %s" % (args.page, chromium))
    return 0


if __name__ == "__main__":
    sys.exit(main())
