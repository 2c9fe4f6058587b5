/*
 * Builds the console's output as strings: HTML pages and forms, URL parts, CSV cells, an SVG chart
 * and the style sheet. page() wraps a finished body in the common frame and uses form() for the
 * logout button. Plain values such as titles and names are escaped here, but body, inner and extra
 * are inserted as they come, so callers must pass finished markup and run their own values through
 * esc() first. Apart from constants the functions share no state.
 */
#include "server/console/Html.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace server::html {

std::string esc(std::string_view text) {
    return htmlEscape(text);
}

// For one component of a URL, not a whole one, since '/', '?' and '&' are encoded too. A space
// becomes %20, and a two-byte UTF-8 letter such as C3 A9 becomes %C3%A9.
std::string urlEncode(std::string_view text) {
    static const char* HEX = "0123456789ABCDEF";
    std::string out;
    // unsigned matters: with a negative char, c >> 4 would index outside HEX.
    for (unsigned char c : text) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
            c == '_' || c == '.' || c == '~')
            out += static_cast<char>(c);
        else
            out += '%', out += HEX[c >> 4], out += HEX[c & 15];
    }
    return out;
}

// Always UTC, whatever the server's time zone, with seconds cut off: 5430 gives "1970-01-01
// 01:30".
std::string when(std::int64_t epochSeconds) {
    std::time_t t = static_cast<std::time_t>(epochSeconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
    return buf;
}

std::string csvCell(std::string_view text) {
    std::string out = "\"";
    // Spreadsheets read a cell starting with one of these as a formula, even inside quotes. The
    // apostrophe makes it text, so a phone +4512 is written as "'+4512" and any other reader of
    // the file sees that extra character.
    if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' ||
                          text[0] == '\t' || text[0] == '\r'))
        out += '\'';
    for (char c : text) {
        // A quote inside a quoted cell is doubled: a"b becomes "a""b". Commas and line breaks need
        // nothing more, as every cell is quoted.
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string page(const Frame& frame, const std::string& body) {
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<title>" +
        esc(frame.title) +
        " · Tidewell console</title><link rel=\"stylesheet\" href=\"/console/style.css\"></head><body>";
    // Without an operator name there is no menu and no logout form, so frame.csrf is not used
    // then.
    if (!frame.operatorName.empty()) {
        out += "<nav><a href=\"/console/\">Campaign</a> <a href=\"/console/members\">Members</a> "
               "<a href=\"/console/pictures\">Pictures</a> <a href=\"/console/audit\">Audit log</a>"
               "<span class=\"who\">" +
               esc(frame.operatorName) + " " +
               form("/console/logout", frame.csrf, "<button id=\"logout\">Log out</button>",
                    "class=\"inline\"") +
               "</span></nav>";
    }
    out += "<main><h1>" + esc(frame.title) + "</h1>" + body + "</main></body></html>\n";
    return out;
}

// Each form posts and carries the csrf value as its first hidden field. extra holds further
// attributes for the tag, and the space before it is added here.
std::string form(const std::string& action, const std::string& csrf, const std::string& inner,
                 const std::string& extra) {
    return "<form method=\"post\" action=\"" + esc(action) + "\"" + (extra.empty() ? "" : " " + extra) +
           "><input type=\"hidden\" name=\"csrf\" value=\"" + esc(csrf) + "\">" + inner + "</form>";
}

// hours must be in rising order, as weekStats() returns them, because the first and last entries
// set the range of the axis.
std::string hoursSvg(const std::vector<HourCount>& hours) {
    constexpr int W = 720, H = 220, LEFT = 44, RIGHT = 10, TOP = 12, BOTTOM = 34;
    std::string svg = "<svg id=\"hours\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(W) +
                      "\" height=\"" + std::to_string(H) + "\" viewBox=\"0 0 " + std::to_string(W) + " " +
                      std::to_string(H) + "\" role=\"img\" aria-label=\"plays and reports per hour\">";
    svg += "<rect x=\"0\" y=\"0\" width=\"" + std::to_string(W) + "\" height=\"" + std::to_string(H) +
           "\" fill=\"#fff\"/>";
    if (hours.empty()) return svg + "<text x=\"20\" y=\"110\" fill=\"#555\">no plays yet</text></svg>";
    // A week is at most 168 hours: the plot shows the last 168 with anything in them.
    const std::int64_t last = hours.back().hour;
    // Hours 1000 to 1300 are cut to 1133 to 1300, which is 168 slots. The skip in bars() must use
    // the same bound, or older hours would land left of the axis.
    const std::int64_t first = std::max(hours.front().hour, last - 167);
    // Starting at 1 keeps y() from dividing by zero.
    std::int64_t top = 1;
    for (const HourCount& h : hours)
        if (h.hour >= first) top = std::max({top, h.plays, h.reports});
    const std::int64_t slots = last - first + 1;
    // A quiet week's few hours stay narrow bars rather than walls.
    const double slot = std::min(24.0, static_cast<double>(W - LEFT - RIGHT) / static_cast<double>(slots));
    // SVG's y grows downwards: 0 maps to 186, the axis, and top maps to 12, the upper edge of the
    // plot.
    auto y = [&](std::int64_t n) { return H - BOTTOM - (H - TOP - BOTTOM) * static_cast<double>(n) / top; };
    char buf[160];
    // Axes and the top value.
    std::snprintf(buf, sizeof buf, "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"#999\"/>", LEFT,
                  H - BOTTOM, W - RIGHT, H - BOTTOM);
    svg += buf;
    std::snprintf(buf, sizeof buf, "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"#999\"/>", LEFT,
                  TOP, LEFT, H - BOTTOM);
    svg += buf;
    svg += "<text x=\"4\" y=\"" + std::to_string(TOP + 10) + "\" font-size=\"11\" fill=\"#555\">" +
           std::to_string(top) + "</text>";
    svg += "<text x=\"" + std::to_string(LEFT) + "\" y=\"" + std::to_string(H - 12) +
           "\" font-size=\"11\" fill=\"#555\">" + esc(when(first * 3600)) + "</text>";
    // The last hour's label under its own slot once the slots leave room for it.
    const double lastX = LEFT + slot * static_cast<double>(slots - 1);
    // lastX must pass 460. At the widest slot of 24 that takes 19 hours, where lastX is 476. The
    // text starts at 610 at the latest, so it stays inside the picture.
    if (lastX > W / 2 + 100)
        svg += "<text x=\"" + std::to_string(static_cast<int>(std::min<double>(W - RIGHT - 100, lastX))) +
               "\" y=\"" + std::to_string(H - 12) + "\" font-size=\"11\" fill=\"#555\">" +
               esc(when(last * 3600)) + "</text>";
    // One slot per hour from the first to the last, quiet hours left empty: plays on the left half of
    // a slot, accepted reports on the right.
    auto bars = [&](auto value, int half, const char* colour, const char* id) {
        std::string g = std::string("<g id=\"") + id + "\" fill=\"" + colour + "\">";
        for (const HourCount& h : hours) {
            if (h.hour < first || value(h) == 0) continue;
            // half is 0 or 1 and shifts the bar by half a slot. A slot of 24 gives bars 11 wide
            // with a gap of 1; at 168 slots the width would fall just under 1 and is held at 1.0.
            const double x = LEFT + slot * static_cast<double>(h.hour - first) + slot * half / 2.0;
            std::snprintf(buf, sizeof buf, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"/>", x,
                          y(value(h)), std::max(1.0, slot / 2.0 - 1.0), H - BOTTOM - y(value(h)));
            g += buf;
        }
        return g + "</g>";
    };
    svg += bars([](const HourCount& h) { return h.plays; }, 0, "#1d4e89", "plays-bars");
    svg += bars([](const HourCount& h) { return h.reports; }, 1, "#d9822b", "reports-bars");
    // The legend under the axis, between the first and the last hour, where no bar reaches.
    svg += "<text x=\"" + std::to_string(W / 2 - 90) + "\" y=\"" + std::to_string(H - 12) +
           "\" font-size=\"12\" fill=\"#1d4e89\">plays</text><text x=\"" + std::to_string(W / 2 - 40) +
           "\" y=\"" + std::to_string(H - 12) +
           "\" font-size=\"12\" fill=\"#d9822b\">accepted reports</text>";
    return svg + "</svg>";
}

// Built once and returned by reference, valid until the program ends. The who and inline classes
// are the ones page() puts in the menu.
const std::string& styleSheet() {
    static const std::string css = R"css(body{font-family:sans-serif;margin:0;color:#222;background:#f6f7f9}
nav{background:#1d4e89;padding:.6em 1em}nav a{color:#fff;margin-right:1.2em;text-decoration:none}
nav .who{float:right;color:#fff}form.inline{display:inline}main{padding:1em 1.5em;max-width:1100px}
table{border-collapse:collapse;background:#fff;margin:.5em 0 1.5em}td,th{border:1px solid #ccd;padding:.25em .6em;text-align:left}
th{background:#e8ecf2}.num{text-align:right}.blocked{color:#a00;font-weight:bold}.error{color:#a00}.notice{color:#060}
main form{margin:.5em 0}fieldset{background:#fff;border:1px solid #ccd;margin:0 0 1em}textarea{width:30em;height:8em}
)css";
    return css;
}

} // namespace server::html
