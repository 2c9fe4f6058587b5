// The campaign's information pictures, served by the campaign server rather than shipped in the
// app: how to play, prizes and rules, the winners of each week, and the picture of a feed post.
#include "ButtonArt.h"
#include "Catalog.h"
#include "Motifs.h"
#include "Text.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// addServerPictures repeats this width as 641 in each page's entry, so the two must change
// together; the same goes for each page's H and the height in its entry.
constexpr double PAGE_W = 641;
// The winners' area shows 300 units of a page the game lays out at half its pixels: the page's
// left 600 pixels, so everything on it lies within them.
constexpr double WINNERS_SHOWN_W = 600;

// Paints the whole surface, so a page calls it first: anything drawn earlier would be covered.
// shownW moves only the glow, to x 300 for the winners' page instead of 320.5; the ribbons still
// span PAGE_W.
void pageBackground(cairo_t* cr, double h, double shownW = PAGE_W) {
    setLinear(cr, 0, 0, 0, h, {{0, hex(0x0C2168)}, {0.5, pal::NAVY}, {1, hex(0x050B28)}});
    cairo_paint(cr);
    glow(cr, shownW / 2, 0, 500, pal::CYAN.withAlpha(0.18));
    tideRibbons(cr, 0, h - 220, PAGE_W, 200, 0.2, 17);
}

void header(cairo_t* cr, const std::string& thai, const std::string& english, double x = (PAGE_W - 600) / 2,
            double w = 600) {
    // ribbonHeader takes no position, so the translation places it. With y 14 and height 110 the
    // band ends at 124, which leaves 16 pixels before the first card at 140.
    cairo_save(cr);
    cairo_translate(cr, x, 14);
    ribbonHeader(cr, w, 110, thai, english);
    cairo_restore(cr);
}

// A lighter card on the page, across it unless told where; returns the rectangle for its contents.
Rect card(cairo_t* cr, double y, double h, const Colour& accent = pal::CYAN, double x = 20,
          double w = PAGE_W - 40) {
    const Rect r{x, y, w, h};
    softShadow(cr, r, 6, 0, 5, pal::BLACK.withAlpha(0.5), [&](cairo_t* c) { roundedRect(c, r, 22); });
    // The outline is laid down again for the fill and the border because cairo_fill and
    // cairo_stroke each use up the current path.
    roundedRect(cr, r, 22);
    setLinear(cr, 0, r.y, 0, r.bottom(), {{0, hex(0x163C96)}, {1, hex(0x0B1D58)}});
    cairo_fill(cr);
    // Half of the 3 pixel border lies on each side of its path, so insetting the path by 1.5 puts
    // the border's outer edge exactly on the card's edge.
    roundedRect(cr, r.inset(1.5), 21);
    setColour(cr, accent.withAlpha(0.75));
    cairo_set_line_width(cr, 3);
    cairo_stroke(cr);
    // Callers depend on these margins: howToPlay subtracts 44, twice 22, when it works out its
    // text width, and its card heights allow for 18 above and 18 below.
    return r.inset(22, 18);
}

TextStyle body(double size = 24) {
    TextStyle t;
    t.font = BODY_FONT;
    t.size = size;
    t.colour = pal::ICE;
    return t;
}

// Gold lettering with an ink outline. Callers that need another look copy the style and change it,
// as the English subtitles do with Fill::Ice.
TextStyle heading(double size = 30) {
    TextStyle t;
    t.font = DISPLAY_FONT;
    t.size = size;
    t.fill = Fill::Gold;
    t.stroke = pal::INK;
    t.strokeWidth = 5;
    return t;
}

void numberBadge(cairo_t* cr, double cx, double cy, int n) {
    roundButtonBody(cr, cx, cy, 28, Look::Gold);
    TextStyle t = labelStyle(Look::Gold, 32);
    drawText(cr, std::to_string(n), cx, cy, t);
}

// Centred on cx, cy and 140 by 220 before any scaling. The inset leaves a screen of 120 by 176,
// whose left and right halves get their own colour, hand and letter.
void phoneDiagram(cairo_t* cr, double cx, double cy) {
    const Rect phone{cx - 70, cy - 110, 140, 220};
    roundedRect(cr, phone, 20);
    setColour(cr, pal::INK);
    cairo_fill(cr);
    const Rect screen = phone.inset(10, 22);
    cairo_rectangle(cr, screen.x, screen.y, screen.w / 2, screen.h);
    setColour(cr, pal::CYAN.withAlpha(0.45));
    cairo_fill(cr);
    cairo_rectangle(cr, screen.cx(), screen.y, screen.w / 2, screen.h);
    setColour(cr, pal::GOLD.withAlpha(0.45));
    cairo_fill(cr);
    // Drawn after the two halves so that it covers the top of both.
    cairo_rectangle(cr, screen.x, screen.y, screen.w, screen.h / 6); // the top strip flips nothing
    setColour(cr, pal::NAVY);
    cairo_fill(cr);
    drawIcon(cr, Icon::Hand, screen.x + screen.w / 4, screen.cy() + 30, 40, pal::WHITE);
    drawIcon(cr, Icon::Hand, screen.right() - screen.w / 4, screen.cy() + 30, 40, pal::WHITE);
    TextStyle t = heading(22);
    drawText(cr, "L", screen.x + screen.w / 4, screen.cy() - 22, t);
    drawText(cr, "R", screen.right() - screen.w / 4, screen.cy() - 22, t);
}

struct Scoring {
    Colour colour;
    const char* name;
    int points;
};

// Garuda's lines are tall for its stacked marks; this brings them back to a reading rhythm.
constexpr double LINES = 0.72;

// Works in two passes: the first measures all seven cards, the second draws them with the leftover
// height shared out between them. A width, style or line spacing changed in one pass must change
// in the other, or text will not fit its card.
void howToPlay(cairo_t* cr) {
    const double H = 1701;
    pageBackground(cr, H);
    header(cr, "วิธีเล่น", "HOW TO PLAY");
    struct Step {
        const char* title;
        const char* text;
    };
    const Step steps[] = {
        {"ล็อกอินและลงทะเบียน", "เข้าสู่ระบบด้วย Facebook แล้วกรอกชื่อ นามสกุล และเบอร์โทรศัพท์เพียงครั้งเดียว"},
        {"เลือกทีมโปรด", "ผลการแข่งขันของทีมที่คุณเลือกในสัปดาห์นั้นช่วยเพิ่มคะแนนรวมของคุณ"},
        {"แตะเพื่อตีไม้", "แตะครึ่งซ้ายของจอเพื่อตีไม้ซ้าย แตะครึ่งขวาเพื่อตีไม้ขวา แตะค้างไว้ไม้จะยกค้าง"},
        {"ด่านละ 30 วินาที",
         "ลูกไม่จำกัดภายในเวลา ทำให้ได้ 2,000 คะแนนในด่าน 1 และ 3,000 คะแนนในด่าน 2 เพื่อไปต่อด่านถัดไป"},
        {"เก็บคะแนน", ""},
        {"ระวังหลุม!", "ลูกที่ตกหลุมหรือหลุดลงด้านล่างจะหายไป แล้วลูกใหม่จะมาแทน"},
        {"ลุ้นรางวัลทุกสัปดาห์", "คะแนนของคุณถูกจัดอันดับทุกสัปดาห์ ดูอันดับและผู้โชคดีได้จากหน้าแรก"},
    };
    const Scoring scoring[] = {{pal::BLUE, "บัมเปอร์", 10},   {pal::PITCH, "บัมเปอร์เขียว", 20},
                               {pal::CORAL, "กองหลัง", 50},  {hex(0x9A4DE0), "ดาวโบนัส", 100},
                               {pal::CYAN, "ช่องลูกศร", 200}, {pal::GOLD, "ยิงประตู!", 1000}};
    // Comes to 485 pixels. Text starts 72 right of the contents' left edge, so it ends exactly at
    // their right edge.
    const double fullW = PAGE_W - 40 - 44 - 72; // card, its padding, the number badge
    double heights[7];
    double total = 0;
    for (int i = 0; i < 7; ++i) {
        const double w = i == 2 ? fullW - 190 : fullW;
        // Text begins 64 below the contents' top, which is 18 below the card's top. A card of 64 +
        // text + 40 therefore keeps 22 pixels free under its last line. An empty text adds nothing
        // and is not measured.
        double h = 64 + (*steps[i].text ? measureParagraph(steps[i].text, w, body(), LINES) : 0) + 40;
        // The phone is 176 high at scale 0.8 and sits 4 below the middle of the contents. At the
        // minimum of 236 the contents are 200 high, so it runs from 16 to 192 and stays inside.
        if (i == 2) h = std::max(h, 236.0);
        // The scoring card has no paragraph, so its height is set by its three rows of badges: the
        // lowest circle ends 306 below the card's top, 10 above its bottom edge.
        if (i == 4) h = 316;
        heights[i] = h;
        total += h;
    }
    // Whatever height is left over goes between the cards, so the page ends at its bottom edge.
    const double gap = (H - 140 - 20 - total) / 6;
    // Stops the page rather than letting cards touch or overlap. The seven heights may add up to
    // at most 1493: (1701 - 160 - 1493) / 6 is exactly 8.
    if (gap < 8) throw std::runtime_error("how-to-play page: the cards do not fit");
    double y = 140;
    for (int i = 0; i < 7; ++i) {
        const Step& s = steps[i];
        const Rect in = card(cr, y, heights[i]);
        numberBadge(cr, in.x + 28, in.y + 30, i + 1);
        drawTextLeft(cr, s.title, in.x + 72, in.y + 30, heading());
        if (*s.text)
            drawParagraph(cr, s.text, in.x + 72, in.y + 64, i == 2 ? fullW - 190 : fullW, body(), LINES);
        if (i == 2) {
            cairo_save(cr);
            // The translation comes before the scaling so that it is measured in page pixels. The
            // phone is then drawn about the origin, and its left edge stays 44 pixels clear of the
            // narrowed text.
            cairo_translate(cr, in.right() - 90, in.y + in.h / 2 + 4);
            cairo_scale(cr, 0.8, 0.8);
            phoneDiagram(cr, 0, 0);
            cairo_restore(cr);
        }
        if (i == 4) {
            for (int k = 0; k < 6; ++k) {
                // Two columns 270 apart and three rows 80 apart, filled row by row; integer
                // division gives the row. For k = 3 the centre is in.x + 310, in.y + 180.
                const double cx = in.x + 40 + (k % 2) * 270, cy = in.y + 100 + (k / 2) * 80;
                cairo_arc(cr, cx, cy, 28, 0, 2 * M_PI);
                setLinear(cr, 0, cy - 28, 0, cy + 28,
                          {{0, scoring[k].colour.mix(pal::WHITE, 0.4)},
                           {1, scoring[k].colour.mix(pal::NIGHT, 0.3)}});
                cairo_fill(cr);
                // The last entry, the goal, gets a ball instead of a star, so the order of the
                // scoring array matters.
                if (k == 5) {
                    football(cr, cx, cy, 21, 0.5);
                } else {
                    starPath(cr, cx, cy, 15, 6.5, 5, 0);
                    setColour(cr, pal::WHITE);
                    cairo_fill(cr);
                }
                drawTextLeft(cr, scoring[k].name, cx + 42, cy - 15, body(21));
                drawTextLeft(cr, "+" + std::to_string(scoring[k].points), cx + 42, cy + 15, heading(28));
            }
        }
        y += heights[i] + gap;
    }
}

void prizesAndRules(cairo_t* cr) {
    // The three cards stand at fixed places, 140 to 570, 590 to 890 and 910 to 1840. Nothing moves
    // them when a text grows, unlike in howToPlay.
    const double H = 1870;
    pageBackground(cr, H);
    header(cr, "รางวัลและกติกา", "PRIZES & RULES");
    // Grand prize: a flight to a league match, seats by the pitch.
    Rect in = card(cr, 140, 430, pal::GOLD);
    drawText(cr, "รางวัลใหญ่", in.cx(), in.y + 24, heading(40));
    // One subtitle style shared by all three cards of this page.
    TextStyle en = heading(20);
    en.fill = Fill::Ice;
    en.spacing = 3;
    drawText(cr, "GRAND PRIZE", in.cx(), in.y + 64, en);
    const Rect scene{in.x + 20, in.y + 90, in.w - 40, 170};
    cairo_save(cr);
    roundedRect(cr, scene, 16);
    // Keeps the sky, lights, plane and ball within the rounded scene, and limits cairo_paint to
    // it.
    cairo_clip(cr);
    // The stops at 0.6 and 0.61 are under 2 pixels apart on a height of 170, which makes a sharp
    // horizon between sky and pitch.
    setLinear(cr, 0, scene.y, 0, scene.bottom(),
              {{0, pal::NIGHT}, {0.6, pal::ROYAL}, {0.61, pal::PITCH}, {1, pal::PITCH_DARK}});
    cairo_paint(cr);
    glow(cr, scene.x + 60, scene.y + 30, 60, pal::ICE.withAlpha(0.8));
    glow(cr, scene.right() - 60, scene.y + 30, 60, pal::ICE.withAlpha(0.8));
    // A plane crossing the night sky.
    cairo_save(cr);
    cairo_translate(cr, scene.cx(), scene.y + 52);
    // A negative angle turns anticlockwise on screen, since y grows downwards, so the nose at the
    // right points up by about 10 degrees. The shapes that follow are given relative to the
    // plane's centre.
    cairo_rotate(cr, -0.18);
    setColour(cr, pal::WHITE);
    pill(cr, {-70, -10, 140, 20});
    cairo_fill(cr);
    cairo_move_to(cr, -10, 0);
    cairo_line_to(cr, 20, 0);
    cairo_line_to(cr, -25, 48);
    cairo_line_to(cr, -42, 48);
    cairo_close_path(cr);
    cairo_move_to(cr, -10, 0);
    cairo_line_to(cr, 20, 0);
    cairo_line_to(cr, -25, -48);
    cairo_line_to(cr, -42, -48);
    cairo_close_path(cr);
    cairo_move_to(cr, -58, 0);
    cairo_line_to(cr, -72, -26);
    cairo_line_to(cr, -62, -26);
    cairo_line_to(cr, -45, 0);
    cairo_close_path(cr);
    cairo_fill(cr);
    // Undoes the plane's shift and tilt but keeps the scene's clip, so the ball is placed in page
    // coordinates again.
    cairo_restore(cr);
    football(cr, scene.cx() + 150, scene.bottom() - 34, 22, 1.3);
    // Ends the clip. The paragraph starts at in.y + 282, below the scene's end at in.y + 260, and
    // would not appear while the clip held.
    cairo_restore(cr);
    drawParagraph(cr, "ตั๋วเครื่องบินไป-กลับพร้อมที่พัก ไปชมฟุตบอลลีกติดขอบสนาม สำหรับ 2 ท่าน", in.x + 10, in.y + 282,
                  in.w - 20, body(28), LINES, true);
    // Weekly prizes.
    in = card(cr, 590, 300);
    drawText(cr, "รางวัลประจำสัปดาห์", in.cx(), in.y + 24, heading(34));
    drawText(cr, "WEEKLY PRIZES", in.cx(), in.y + 60, en);
    struct Prize {
        Icon icon;
        const char* text;
    };
    const Prize prizes[] = {{Icon::Trophy, "อันดับ 1-3 เสื้อแข่งพร้อมลายเซ็นนักเตะ"},
                            {Icon::Gift, "อันดับ 4-10 Moravel Sport Water 1 ลัง"},
                            {Icon::Ticket, "ผู้ร่วมสนุก 20 ท่าน บัตรกำนัล 500 บาท"}};
    for (int i = 0; i < 3; ++i) {
        const double cy = in.y + 110 + i * 56;
        cairo_arc(cr, in.x + 34, cy, 22, 0, 2 * M_PI);
        setColour(cr, pal::GOLD);
        cairo_fill(cr);
        drawIcon(cr, prizes[i].icon, in.x + 34, cy, 26, pal::NAVY);
        drawTextLeft(cr, prizes[i].text, in.x + 72, cy, body(25));
    }
    // Rules.
    in = card(cr, 910, 930);
    drawText(cr, "กติกาการร่วมสนุก", in.cx(), in.y + 24, heading(34));
    drawText(cr, "RULES", in.cx(), in.y + 60, en);
    const char* rules[] = {
        "ผู้ร่วมสนุกต้องมีบัญชี Facebook และลงทะเบียนด้วยชื่อ นามสกุล และเบอร์โทรศัพท์ที่ติดต่อได้จริง",
        "เล่นได้ตามจำนวนสิทธิ์ที่มี เมื่อสิทธิ์หมดสามารถชวนเพื่อนเพื่อรับสิทธิ์เพิ่ม",
        "คะแนนแต่ละรอบคือผลรวมคะแนนพินบอลทั้ง 3 ด่าน รวมกับคะแนนของทีมที่เลือก",
        "จัดอันดับคะแนนทุกสัปดาห์ ปิดรับคะแนนทุกวันอาทิตย์ เวลา 23.59 น.",
        "ประกาศรายชื่อผู้โชคดีทุกวันพุธในหน้าผู้โชคดี ทางทีมงานจะติดต่อกลับทางโทรศัพท์",
        "ขอสงวนสิทธิ์ตัดสิทธิ์ผู้ที่ใช้โปรแกรมช่วยเล่นหรือทุจริตในทุกกรณี",
        "รางวัลไม่สามารถเปลี่ยนเป็นเงินสดได้ คำตัดสินของคณะกรรมการถือเป็นที่สิ้นสุด",
        "ผู้ได้รับรางวัลมูลค่าตั้งแต่ 1,000 บาทขึ้นไป ต้องชำระภาษี ณ ที่จ่าย 5%",
    };
    double y = in.y + 100;
    int n = 1;
    for (const char* rule : rules) {
        TextStyle num = heading(26);
        drawText(cr, std::to_string(n++) + ".", in.x + 20, y + 16, num);
        // Each rule starts 26 pixels below the end of the one before, so a rule that wraps onto
        // more lines pushes the rest down.
        y += drawParagraph(cr, rule, in.x + 46, y, in.w - 56, body(25), LINES) + 26;
    }
}

void winners(cairo_t* cr, int week) {
    const double H = 1093;
    pageBackground(cr, H, WINNERS_SHOWN_W);
    header(cr, "ผู้โชคดีประจำสัปดาห์ที่ " + std::to_string(week), "WINNERS · WEEK " + std::to_string(week), 14,
           WINNERS_SHOWN_W - 28);
    // Made-up names, masked the way the campaign publishes them.
    const char* first[] = {"สมชาย",   "สุดารัตน์", "ณัฐพล",   "กิตติพงษ์", "พิมพ์ชนก", "วรวุฒิ",  "ศิริพร",
                           "ธนากร",   "อรอุมา",  "ภานุวัฒน์", "ชลธิชา",  "จักรพันธ์", "ปิยะนุช", "เอกชัย",
                           "รัตนาภรณ์", "ธีรวัฒน์",  "นภัสสร",  "อนุชา",   "กมลชนก", "ปฐมพงศ์"};
    const char* initial[] = {"ก.", "ส.", "ว.", "ร.", "จ.", "พ.", "ท.", "ม.", "น.", "ศ."};
    // The seed depends only on the week, which gives each week its own list. All values below come
    // from this one sequence, so adding, removing or reordering a draw changes everything drawn
    // after it.
    Rng rng(1000 + week);
    const Rect in = card(cr, 140, 920, pal::GOLD, 12, WINNERS_SHOWN_W - 24);
    TextStyle col = heading(22);
    col.fill = Fill::Ice;
    drawTextLeft(cr, "อันดับ", in.x + 4, in.y + 16, col);
    drawTextLeft(cr, "ชื่อ", in.x + 110, in.y + 16, col);
    drawTextRight(cr, "คะแนน", in.right() - 4, in.y + 16, col);
    // Starts between 48,000 and 56,999 and falls by 900 to 3,499 a row, so the ranking is strictly
    // descending. After nine falls the last row still has at least 16,509.
    int points = 48000 + rng.below(9000);
    std::vector<int> used;
    for (int i = 0; i < 10; ++i) {
        const double cy = in.y + 76 + i * 82;
        const Rect row{in.x, cy - 34, in.w, 68};
        roundedRect(cr, row, 14);
        setColour(cr, (i < 3 ? pal::GOLD : pal::CYAN).withAlpha(i < 3 ? 0.16 : 0.08));
        cairo_fill(cr);
        if (i < 3) {
            const Colour medal = i == 0 ? pal::GOLD : i == 1 ? hex(0xD8E1EE) : hex(0xD98A4E);
            cairo_arc(cr, row.x + 44, cy, 26, 0, 2 * M_PI);
            setLinear(cr, 0, cy - 26, 0, cy + 26,
                      {{0, medal.mix(pal::WHITE, 0.4)}, {1, medal.mix(pal::NIGHT, 0.3)}});
            cairo_fill(cr);
            TextStyle m = labelStyle(Look::Gold, 28);
            drawText(cr, std::to_string(i + 1), row.x + 44, cy, m);
        } else {
            drawText(cr, std::to_string(i + 1), row.x + 44, cy, heading(28));
        }
        // Draws again until the first name is new on this page. With 20 names and 10 rows, at
        // least 11 are still free at any row, so the loop can end. More rows than names would make
        // it run forever. Initials may repeat.
        int pick;
        do
            pick = rng.below(20);
        while (std::find(used.begin(), used.end(), pick) != used.end());
        used.push_back(pick);
        const std::string name = std::string(first[pick]) + " " + initial[rng.below(10)];
        drawTextLeft(cr, name, row.x + 110, cy - 10, body(27));
        // Starting from 1000 keeps the visible part at four digits.
        const std::string phone = "08X-XXX-" + std::to_string(1000 + rng.below(9000));
        TextStyle small = body(18);
        small.colour = pal::CYAN;
        drawTextLeft(cr, phone, row.x + 110, cy + 20, small);
        std::string pts = std::to_string(points);
        // Puts in one separator, which is enough below a million: 48213 has five digits, so the
        // comma goes in at position 2 and gives 48,213.
        if (pts.size() > 3) pts.insert(pts.size() - 3, ",");
        TextStyle p = heading(28);
        drawTextRight(cr, pts, row.right() - 16, cy, p);
        points -= 900 + rng.below(2600);
    }
}

// All coordinates are fixed for a 100 by 100 picture, the size its entry asks for. The lettering
// comes last so that it lies over the ball.
void shareIcon(cairo_t* cr) {
    setLinear(cr, 0, 0, 0, 100, {{0, pal::ROYAL}, {1, pal::NIGHT}});
    cairo_paint(cr);
    glow(cr, 50, 40, 60, pal::CYAN.withAlpha(0.4));
    football(cr, 64, 58, 26, 0.8);
    waveMark(cr, 34, 36, 22);
    TextStyle t;
    t.size = 15;
    t.fill = Fill::Gold;
    t.stroke = pal::INK;
    t.strokeWidth = 3;
    drawText(cr, "TIDEWELL", 50, 90, t);
}

} // namespace

// Only registers the pictures: each entry keeps a function that draws when it is called later. An
// error thrown by howToPlay therefore appears at drawing time, not here.
void addServerPictures(Catalog& c) {
    c.serverPictures.push_back({"uploads/howtoplay.png", 641, 1701, howToPlay});
    c.serverPictures.push_back({"uploads/ruleprize.png", 641, 1870, prizesAndRules});
    for (int week = 1; week <= 3; ++week)
        c.serverPictures.push_back({"uploads/winner/week" + std::to_string(week) + ".png", 641, 1093,
                                    [week](cairo_t* cr) { winners(cr, week); }});
    c.serverPictures.push_back({"images/share/100x100.jpg", 100, 100, shareIcon});
}
