// The operator's console: its account, session, CSRF and lockout rules, the text it writes (HTML,
// CSV, multipart, pictures), and its pages against a real server on loopback ports.
#include "ServerHarness.h"

#include "server/console/Console.h"
#include "server/console/ConsoleAuth.h"
#include "server/console/Html.h"
#include "server/console/Multipart.h"
#include "server/console/PictureUpload.h"

#include <SDL.h>
#include <SDL_image.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

// libjpeg after stdio: its header needs FILE and size_t declared.
#include <jpeglib.h>

using namespace server_testing;

namespace {

// The account that campaignWithOperator writes into the campaign file; the audit tests expect this
// name in the "who" column.
constexpr const char* OPERATOR = "ops";
// It contains spaces on purpose of the cases below: "correct horse" is its prefix and "correct
// horse batterx" differs in the last character alone.
constexpr const char* PASSWORD = "correct horse battery";

// The hash is computed on the first call and kept, because Argon2id is slow by design and nearly
// every page test needs it. A failed hash becomes the empty string, which the starts_with check in
// the first test catches.
const std::string& operatorHash() {
    static const std::string h = server::hashPassword(PASSWORD).value_or("");
    return h;
}

// A picture of w x h in the bytes of its kind.
std::string pictureBytes(int w, int h, bool png, unsigned rgb = 0x336699) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGB888);
    // Splits 0xRRGGBB into its channels: the default 0x336699 gives 51, 102 and 153.
    SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, (rgb >> 16) & 255, (rgb >> 8) & 255, rgb & 255));
    // The process id keeps test processes that run side by side off each other's file. Within one
    // process the name repeats, so the file is read and removed before the next call.
    const std::string file =
        std::filesystem::temp_directory_path() /
        ("tidewell-console-picture-" + std::to_string(::getpid()) + (png ? ".png" : ".jpg"));
    png ? IMG_SavePNG(s, file.c_str()) : IMG_SaveJPG(s, file.c_str(), 90);
    SDL_FreeSurface(s);
    // Binary mode and a copy through the stream buffer keep the bytes as they are, zero bytes and
    // line ends included.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    std::filesystem::remove(file);
    return ss.str();
}

// A JPEG of w x h written by libjpeg itself: 3 components of in (RGB or YCbCr) or 4 (CMYK), or 1
// (grayscale), Huffman- or arithmetic-coded.
std::string jpegBytes(int w, int h, J_COLOR_SPACE in, bool arithmetic = false) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // The error manager has to be in place before jpeg_create_compress, which may already report
    // through it. The standard manager ends the process on a fatal error, so no call below returns
    // a failure to check.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    // With a null buffer and size 0, jpeg_mem_dest allocates the memory itself and grows it as
    // needed. The caller owns the result and frees it, which jpeg_destroy_compress does not do.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.in_color_space = in;
    // The component count must agree with in_color_space, and both must be set before
    // jpeg_set_defaults, which derives the colour space of the file from the input's.
    cinfo.input_components = in == JCS_CMYK ? 4 : in == JCS_GRAYSCALE ? 1 : 3;
    jpeg_set_defaults(&cinfo);
    // Set after jpeg_set_defaults, which would otherwise put the entropy coding back to its
    // default.
    cinfo.arith_code = arithmetic ? TRUE : FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    // One row of samples serves for the whole picture. At 64 pixels and 3 components it has 192
    // bytes; the values climb by 7 and wrap at 256, so byte 37 holds 259 - 256 = 3.
    std::vector<unsigned char> row(static_cast<std::size_t>(w * cinfo.input_components));
    for (std::size_t i = 0; i < row.size(); ++i)
        row[i] = static_cast<unsigned char>(i * 7);
    // libjpeg advances next_scanline itself with each row written, which is what ends the loop.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    // Finishing flushes the last bytes and stores the final buffer and length in out and size, so
    // neither may be read before this call.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The length is passed along because JPEG data contains zero bytes, at which a plain C string
    // would end.
    std::string bytes(reinterpret_cast<const char*>(out), size);
    std::free(out);
    return bytes;
}

// The same JPEG as if written with samples of bits: its frame header says so, nothing else changes.
std::string withPrecision(std::string jpeg, int bits) {
    // Starts at 2 to step over the start-of-image marker, then goes from segment to segment. Each
    // is 0xff, a marker byte, a two-byte length and its data. The frame header comes before the
    // compressed data, so the walk ends before it would meet bytes that are not segments.
    for (std::size_t at = 2; at + 4 < jpeg.size();) {
        const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
        // 0xc0 to 0xc2 are the Huffman-coded baseline, extended and progressive frame headers. The
        // byte after the marker and the length, at offset 4, is the sample precision. An
        // arithmetic-coded file has another marker and is not matched.
        if (marker >= 0xc0 && marker <= 0xc2) {
            jpeg[at + 4] = static_cast<char>(bits);
            return jpeg;
        }
        // The big-endian length counts its own two bytes but not the marker's two, hence the extra
        // 2. A segment at 2 with length 16 leads to the next one at 20.
        at += 2 + (static_cast<unsigned char>(jpeg[at + 2]) << 8 | static_cast<unsigned char>(jpeg[at + 3]));
    }
    // Without a matching frame header the result is empty, not the unchanged picture.
    return {};
}

// Checks hashPassword and verifyPassword as a pair. An empty or broken stored hash has to come out
// as a plain refusal, since a login for an unknown name has no hash to offer.
TEST(ConsoleAuth, PasswordsAreArgon2idAndOnlyTheirOwnVerifies) {
    const std::string& hash = operatorHash();
    ASSERT_TRUE(hash.starts_with("$argon2id$"));
    EXPECT_EQ(hash.find(PASSWORD), std::string::npos);
    struct Case {
        const char* name;
        std::string hash, password;
        bool ok;
    } cases[] = {
        {"its own password", hash, PASSWORD, true},
        {"another password", hash, "correct horse batterx", false},
        {"a prefix of it", hash, "correct horse", false},
        {"no account (empty hash)", "", PASSWORD, false},
        {"a broken hash", "$argon2id$v=19$m=1,t=1,p=1$AAAA$BBBB", PASSWORD, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(server::verifyPassword(c.hash, c.password), c.ok);
    }
    // A password that is too short yields no hash at all, so an account cannot be made with it.
    EXPECT_FALSE(server::hashPassword("short"));
    EXPECT_NE(server::hashPassword(PASSWORD), hash) << "every hash has its own salt";
}

// A session key is 64 characters and is stored as its digest. The digest has no salt, unlike a
// password's hash: the same key has to give the same digest, or the session of a cookie could not
// be looked up.
TEST(ConsoleAuth, SessionKeysAreRandomAndKeptOnlyAsDigests) {
    const std::string a = server::newToken(), b = server::newToken();
    EXPECT_EQ(a.size(), 64u);
    EXPECT_NE(a, b);
    EXPECT_NE(server::tokenDigest(a), a);
    EXPECT_EQ(server::tokenDigest(a), server::tokenDigest(a));
    EXPECT_TRUE(server::sameToken(a, a));
    EXPECT_FALSE(server::sameToken(a, b));
    // A request without a cookie and a form without its field both come down to empty strings. If
    // two empty strings matched, a request with neither would pass.
    EXPECT_FALSE(server::sameToken("", "")) << "no token is never a match";
    // A prefix that is one character short is refused, so the comparison covers the length as well
    // as the characters.
    EXPECT_FALSE(server::sameToken(a, a.substr(0, 63)));
}

// The failures are given as the account's count, the address's count and the time of the last one.
// lockedUntil answers 0 for no lock, otherwise the last failure plus lockS: with 15 minutes,
// 1000000 - 10 + 900 = 1000890.
TEST(ConsoleAuth, LockoutCountsAccountAndAddressAndEnds) {
    const server::LockoutRule rule; // 5 per account, 20 per address, 15 minutes from the last failure
    const std::int64_t now = 1000000;
    struct Case {
        const char* name;
        server::LoginFailures failures;
        std::int64_t lockedUntil;
    } cases[] = {
        {"no failures", {0, 0, 0}, 0},
        {"four on the account", {4, 4, now - 10}, 0},
        {"five on the account", {5, 5, now - 10}, now - 10 + rule.lockS},
        {"twenty from the address over other accounts", {0, 20, now - 1}, now - 1 + rule.lockS},
        {"nineteen from the address", {1, 19, now - 1}, 0},
        {"five, the last long enough ago", {5, 5, now - rule.lockS}, 0},
    };
    // The last case marks the edge: a failure exactly lockS ago gives an end equal to now, and
    // that already counts as unlocked.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(server::lockedUntil(c.failures, rule, now), c.lockedUntil);
    }
}

// Who a login comes from: a header believed only from a proxy the operator named, read from the right
// past the named proxies, so what a client writes into it itself never counts.
TEST(ConsoleAuth, TheClientIsThePeerUnlessANamedProxyForwardsIt) {
    // The three sets of named proxies. Case keeps a reference to one of them, so they have to
    // outlive the table.
    const std::vector<std::string> none, loopback{"127.0.0.1"}, chain{"127.0.0.1", "10.0.0.2"};
    struct Case {
        const char* name;
        std::string peer;
        std::vector<std::string> forwarded; // one header each
        const std::vector<std::string>& trusted;
        // The expected text is a normal form: IPv6 in its short lower-case spelling, so one client
        // written two ways has one lockout count. A bad entry gives "malformed" and a missing peer
        // "unknown", each in place of an address.
        std::string address;
    } cases[] = {
        {"a direct client without a header", "127.0.0.1", {}, none, "127.0.0.1"},
        {"a direct client naming another", "127.0.0.1", {"203.0.113.9"}, none, "127.0.0.1"},
        {"a remote client naming another", "198.51.100.7", {"203.0.113.9"}, loopback, "198.51.100.7"},
        {"a named proxy's client", "127.0.0.1", {"203.0.113.9"}, loopback, "203.0.113.9"},
        {"a client's own entry before the proxy's",
         "127.0.0.1",
         {"192.0.2.1, 203.0.113.9"},
         loopback,
         "203.0.113.9"},
        {"two named proxies in a row",
         "127.0.0.1",
         {"192.0.2.1, 203.0.113.9,10.0.0.2"},
         chain,
         "203.0.113.9"},
        {"entries over two headers", "127.0.0.1", {"192.0.2.1", "203.0.113.9"}, loopback, "203.0.113.9"},
        {"the named proxy without a header", "127.0.0.1", {}, loopback, "127.0.0.1"},
        {"nothing but named proxies", "127.0.0.1", {"10.0.0.2"}, chain, "10.0.0.2"},
        {"an IPv4 peer written as IPv6", "::ffff:127.0.0.1", {"203.0.113.9"}, loopback, "203.0.113.9"},
        {"IPv6 written two ways", "127.0.0.1", {"2001:DB8:0:0::1"}, loopback, "2001:db8::1"},
        {"an entry that is no address", "127.0.0.1", {"203.0.113.9, evil"}, loopback, "malformed"},
        {"an empty entry", "127.0.0.1", {"203.0.113.9,"}, loopback, "malformed"},
        {"no peer", "", {"203.0.113.9"}, loopback, "unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server::HttpRequest req;
        req.peerAddress = c.peer;
        // Each string becomes a header line of its own under the same name, so the two-header case
        // also checks that the lines are read as one list in their order.
        for (const std::string& f : c.forwarded)
            req.headers.emplace_back("x-forwarded-for", f);
        EXPECT_EQ(server::clientAddress(req, c.trusted), c.address);
    }
}

// Spreadsheets take a cell that starts with =, +, -, @ or a tab for a formula. An apostrophe
// inside the quotes turns it into text, even for a phone number or a plain -1. Every cell is
// quoted and inner quotes are doubled, so commas and line ends can stay as they are.
TEST(ConsoleText, CsvCellsNeverStartAFormula) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Somchai", "\"Somchai\""},
        {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {"+66812345678", "\"'+66812345678\""},
        {"-1", "\"'-1\""},
        {"@SUM(A1)", "\"'@SUM(A1)\""},
        {"\tcmd", "\"'\tcmd\""},
        {"a,b\r\nc", "\"a,b\r\nc\""},
        {"สมชาย ใจดี", "\"สมชาย ใจดี\""},
        {"", "\"\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(server::html::csvCell(c.in), c.out);
    }
}

TEST(ConsoleText, MarkupIsEscapedInTextAndAttributes) {
    EXPECT_EQ(server::html::esc("<script>alert('x')</script> & \"q\""),
              "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;q&quot;");
    // Encoding works on UTF-8 bytes: the Thai letter has three and becomes %E0%B9%84. A space
    // becomes %20, not the plus sign of form encoding.
    EXPECT_EQ(server::html::urlEncode("a b&c=ไ"), "a%20b%26c%3D%E0%B9%84");
}

TEST(ConsoleText, PlotDrawsBothSeriesOverTheHours) {
    // Each entry is an hour, its plays and its reports. Hour 101 is left out to see that its place
    // on the axis stays open.
    const std::string svg = server::html::hoursSvg({{100, 3, 2}, {102, 1, 0}});
    EXPECT_TRUE(svg.starts_with("<svg"));
    // Collects the x positions of the bars in the group with this id. The group is taken to end at
    // the first closing tag, so it may hold no group of its own, and x has to be the first
    // attribute of each bar. A missing group gives an empty list, which the size checks report.
    auto bars = [&](const char* id) {
        const std::size_t at = svg.find(std::string("id=\"") + id + "\"");
        if (at == std::string::npos) return std::vector<double>{};
        const std::string group = svg.substr(at, svg.find("</g>", at) - at);
        std::vector<double> xs;
        std::regex rect("<rect x=\"([0-9.]+)\"");
        for (auto it = std::sregex_iterator(group.begin(), group.end(), rect); it != std::sregex_iterator();
             ++it)
            xs.push_back(std::stod((*it)[1].str()));
        return xs;
    };
    const auto plays = bars("plays-bars"), reports = bars("reports-bars");
    ASSERT_EQ(plays.size(), 2u);   // hours 100 and 102; the quiet hour between has none
    ASSERT_EQ(reports.size(), 1u); // hour 102 had no accepted report
    // Within one hour the plays bar stands to the left of the reports bar.
    EXPECT_LT(plays[0], reports[0]);
    // The two plays bars are two slots apart, and the reports bar is less than one slot to the
    // right of its plays bar, so doubling that offset stays below the distance.
    EXPECT_GT(plays[1] - plays[0], 2 * (reports[0] - plays[0])) << "hour 102 stands two slots on";
    // Without data there is a sentence to read in place of an empty plot.
    EXPECT_NE(server::html::hoursSvg({}).find("no plays yet"), std::string::npos);
}

TEST(ConsoleText, MultipartBodies) {
    const std::string type = "multipart/form-data; boundary=XyZ";
    // The line end before a delimiter belongs to the delimiter, so the first body is "abc" without
    // it. The file's data holds a line "--Xy", one letter short of the delimiter, which must not
    // end the part.
    const std::string good = "--XyZ\r\nContent-Disposition: form-data; name=\"csrf\"\r\n\r\nabc\r\n"
                             "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\n"
                             "Content-Type: image/png\r\n\r\n\x89PNG\r\n--Xy\r\n--XyZ--\r\n";
    auto parts = server::parseMultipart(good, type);
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 2u);
    EXPECT_EQ((*parts)[0].name, "csrf");
    EXPECT_EQ((*parts)[0].body, "abc");
    EXPECT_EQ((*parts)[1].name, "file");
    EXPECT_EQ((*parts)[1].filename, "a.png");
    EXPECT_EQ((*parts)[1].body, "\x89PNG\r\n--Xy") << "a near-delimiter inside the data is data";
    // The valid body ends in "--XyZ--" and a line end, 9 bytes together. Cutting those leaves both
    // parts whole but the body unclosed, as when an upload breaks off, and it must be refused, not
    // half accepted.
    struct Case {
        const char* name;
        std::string body, type;
    } bad[] = {
        {"not multipart", good, "application/x-www-form-urlencoded"},
        {"no boundary", good, "multipart/form-data"},
        {"another boundary", good, "multipart/form-data; boundary=Other"},
        {"no closing delimiter", good.substr(0, good.size() - 9), type},
        {"a part without a name", "--XyZ\r\nContent-Disposition: form-data\r\n\r\nx\r\n--XyZ--", type},
        {"a part without its head's end", "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\nx", type},
        {"empty", "", type},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(server::parseMultipart(c.body, c.type));
    }
}

// checkPicture gets the bytes and the path they are meant for, because the path's ending decides
// which kind is accepted. The declared size, the kind and the completeness of the file all count,
// so the cases spoil one of them at a time.
TEST(ConsoleText, UploadedPicturesAreCheckedBeforeDecoding) {
    const std::string png = pictureBytes(64, 48, true), jpg = pictureBytes(64, 48, false);
    // A real PNG head that claims a picture far beyond the bounds.
    std::string huge = png;
    // The width of a PNG is a big-endian number at offset 16, after the 8-byte signature and the
    // 8-byte head of the first chunk. The bytes 0, 1, 0, 0 make 1 * 65536; the height stays 48.
    huge[16] = 0, huge[17] = 1, huge[18] = 0, huge[19] = 0; // width 65536
    // Used whole and also without its last two bytes, the end-of-image marker. The whole one is
    // refused for its colours, the other has to be reported as cut short.
    const std::string cmyk = jpegBytes(64, 48, JCS_CMYK);
    struct Case {
        const char* name;
        std::string bytes, path;
        bool ok;
        // Left empty, it matches whatever the refusal says, since an empty string is found in any
        // text. Those cases still need some reason, which the check on why.empty() below demands.
        std::string why = ""; // a part of the refusal the operator reads
    } cases[] = {
        {"a PNG for a .png", png, "uploads/ruleprize.png", true},
        // What the game's decoder draws, whatever wrote it.
        {"libjpeg's RGB", jpegBytes(64, 48, JCS_RGB), "uploads/winner/w1.jpg", true},
        {"libjpeg's grayscale", jpegBytes(64, 48, JCS_GRAYSCALE), "uploads/winner/w1.jpg", true},
        {"arithmetic-coded", jpegBytes(64, 48, JCS_RGB, true), "uploads/winner/w1.jpg", true},
        // And what it cannot: each says why.
        {"a CMYK JPEG", cmyk, "uploads/winner/w1.jpg", false, "CMYK JPEG; save it as RGB"},
        {"a 12-bit JPEG", withPrecision(jpegBytes(64, 48, JCS_RGB), 12), "uploads/winner/w1.jpg", false,
         "12-bit JPEG"},
        {"a JPEG cut short", jpg.substr(0, jpg.size() * 2 / 3), "uploads/winner/w1.jpg", false, "cut short"},
        {"a CMYK JPEG cut short", cmyk.substr(0, cmyk.size() - 2), "uploads/winner/w1.jpg", false,
         "cut short"},
        {"a JPEG for a .jpg", jpg, "uploads/winner/w1.jpg", true},
        {"a JPEG for a .png", jpg, "uploads/ruleprize.png", false},
        {"a PNG for a .jpg", png, "uploads/winner/w1.jpg", false},
        {"half a PNG", png.substr(0, png.size() / 2), "uploads/ruleprize.png", false},
        {"a head claiming 65536 wide", huge, "uploads/ruleprize.png", false},
        {"too small", pictureBytes(8, 8, true), "uploads/ruleprize.png", false},
        {"too many bytes", png + std::string(server::MAX_PICTURE_BYTES, '\0'), "uploads/ruleprize.png",
         false},
        {"text", "<html>not a picture</html>", "uploads/ruleprize.png", false},
        {"nothing", "", "uploads/ruleprize.png", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto check = server::checkPicture(c.bytes, c.path);
        EXPECT_EQ(check.ok, c.ok) << check.why;
        // A reason is present exactly when the picture is refused, so the page can rely on having
        // something to show.
        EXPECT_EQ(check.why.empty(), c.ok);
        EXPECT_NE(check.why.find(c.why), std::string::npos) << check.why;
    }
}

// --- the pages, through the console's own listener ---

struct Answer {
    // Stays 0 when no response came at all, which no expected status matches.
    int status = 0;
    std::string body, location, cookie;
    httplib::Headers headers;
};

// Runs the console and the game's server over real sockets. login fetches the form and returns a
// session key, csrf reads that session's form token from a page, and get and postForm send the key
// as a cookie. The HTTP client keeps no cookies and follows no redirects by itself, so each
// request shows exactly which session it uses and a 303 is seen as such.
class ConsolePages : public ServerHarness {
  protected:
    // The base class has to be set up first: startConsole uses the server and files it provides.
    void SetUp() override {
        ServerHarness::SetUp();
        startConsole();
    }

    // The test campaign with a single operator added and everything else as it was, so the game's
    // side behaves as in the other server tests.
    std::string campaignWithOperator() {
        json c = json::parse(TEST_CAMPAIGN);
        c["operators"] = json::array({{{"name", OPERATOR}, {"password_hash", operatorHash()}}});
        return c.dump();
    }
    // Starts the server with or without the operator in its campaign. Tests that call it again
    // drop the running server with srv.reset() first.
    void startConsole(bool withOperator = true, std::vector<std::string> proxies = {}) {
        startServer(withOperator ? campaignWithOperator() : std::string(TEST_CAMPAIGN),
                    [&proxies](server::ServerOptions& o) {
                        // Port 0 lets the system pick a free port, which srv->consolePort()
                        // reports once the server is up.
                        o.consolePort = 0;
                        o.consoleProxies = proxies;
                    });
        // Port 0 here means the console is off. The client is then left as it was, so after
        // startConsole(false) it is of use only if the port is not 0.
        if (srv->consolePort()) console = std::make_unique<httplib::Client>("127.0.0.1", srv->consolePort());
    }

    // Turns a response into plain values. A failed request gives the empty Answer, so a test
    // compares a status without first checking the connection. Only the first Set-Cookie header is
    // read.
    static Answer answer(const httplib::Result& r) {
        Answer a;
        if (!r) return a;
        a.status = r->status;
        a.body = r->body;
        a.location = r->get_header_value("Location");
        a.cookie = r->get_header_value("Set-Cookie");
        a.headers = r->headers;
        return a;
    }
    // An empty session still sends the cookie, with nothing in it.
    Answer get(const std::string& path, const std::string& session) {
        return answer(console->Get(path.c_str(), {{"Cookie", "tw_console=" + session}}));
    }
    Answer postForm(const std::string& path, const std::string& session, const Fields& f,
                    httplib::Headers extra = {}) {
        extra.emplace("Cookie", "tw_console=" + session);
        return answer(console->Post(path.c_str(), extra, body(f), "application/x-www-form-urlencoded"));
    }

    // Logs in as name; the session key, or "" with the answer's status in *status.
    std::string login(const std::string& name, const std::string& password, int* status = nullptr,
                      const std::string& address = "") {
        // The form carries a one-time value that must come back twice, as the field login and as
        // the cookie tw_login. If the page has none, both are sent empty and the server decides.
        Answer page = answer(console->Get("/console/login"));
        std::smatch m;
        std::regex_search(page.body, m, std::regex("name=\"login\" value=\"([0-9a-f]+)\""));
        httplib::Headers h{{"Cookie", "tw_login=" + m[1].str()}};
        // Without an address no forwarding header is sent, and the login comes from the loopback
        // peer itself.
        if (!address.empty()) h.emplace("X-Forwarded-For", address);
        Answer a = answer(console->Post("/console/login", h,
                                        body({{"login", m[1].str()}, {"name", name}, {"password", password}}),
                                        "application/x-www-form-urlencoded"));
        // Set for refusals as well, so a test can tell a wrong password (401) from a lock (429).
        if (status) *status = a.status;
        // The match object is used a second time here; the login value has been sent by now and is
        // no longer needed.
        std::regex_search(a.cookie, m, std::regex("tw_console=([0-9a-f]{64})"));
        // Both the redirect and a well-formed key are needed for a login to count.
        return a.status == 303 && m.size() > 1 ? m[1].str() : std::string();
    }
    // Each call logs in anew and gives a separate session; earlier ones stay valid. EXPECT is used
    // because ASSERT returns from the function and so needs one that returns nothing.
    std::string session() {
        std::string s = login(OPERATOR, PASSWORD);
        EXPECT_FALSE(s.empty());
        return s;
    }
    // The CSRF token the pages of this session carry.
    std::string csrf(const std::string& session) {
        std::smatch m;
        // The body is kept in a variable because the match refers into it and has to be read while
        // it still exists.
        const std::string page = get("/console/", session).body;
        std::regex_search(page, m, std::regex("name=\"csrf\" value=\"([0-9a-f]+)\""));
        return m.size() > 1 ? m[1].str() : std::string();
    }
    // Registers a member and puts them in team t1, the state the play helpers start from. All
    // members share the last name, which the search test uses. An ASSERT that fails here leaves
    // only this helper, not the calling test.
    void member(const std::string& fbid, const std::string& first = "สมชาย",
                const std::string& phone = "0812345678") {
        ASSERT_TRUE(registerMember(fbid, first, "ใจดี", phone));
        ASSERT_TRUE(ok("selectteam.php", {{"fbid", fbid}, {"id_team", "t1"}, {"device", "22"}}));
    }
    json status() { return post("statusmobile.php", {{"force", FORCE}, {"device", "22"}}); }

    std::unique_ptr<httplib::Client> console;
};

TEST_F(ConsolePages, OffWithoutAnOperatorAccount) {
    // The server from SetUp has an operator, so it is stopped before one without is started.
    srv.reset();
    startConsole(false);
    EXPECT_EQ(srv->consolePort(), 0);
    EXPECT_EQ(status()["status"], "true") << "the game is served all the same";
}

TEST_F(ConsolePages, NothingAnswersWithoutASession) {
    member("1001");
    // Taken after the member exists and compared after all refused requests, so a change that
    // slipped through despite a 403 would show.
    const std::string before = snapshot();
    for (const char* path : {"/console/", "/console/week?id=w1", "/console/export?week=w1",
                             "/console/members?q=1", "/console/member?fbid=1001", "/console/pictures",
                             "/console/picture?path=uploads/ruleprize.png", "/console/audit"}) {
        SCOPED_TRACE(path);
        // Tries no key and a key of the right form that belongs to no session.
        for (const std::string& key : {std::string(), std::string(64, 'a')}) {
            Answer a = get(path, key);
            EXPECT_EQ(a.status, 303);
            EXPECT_EQ(a.location, "/console/login");
            // The redirect's own body is checked too: a page built before the session check could
            // still carry the member's phone number.
            EXPECT_EQ(a.body.find("0812345678"), std::string::npos);
        }
    }
    for (const char* path : {"/console/campaign", "/console/member/grant", "/console/member/block",
                             "/console/pictures", "/console/logout"}) {
        SCOPED_TRACE(path);
        // Changes without a session get a 403, not the redirect that pages get.
        EXPECT_EQ(postForm(path, "", {{"fbid", "1001"}, {"plays", "5"}, {"csrf", "x"}}).status, 403);
    }
    EXPECT_EQ(snapshot(), before);
    // Only the login page and the style sheet answer anyone.
    EXPECT_EQ(get("/console/login", "").status, 200);
    EXPECT_EQ(get("/console/style.css", "").status, 200);
}

TEST_F(ConsolePages, ASessionIsAnHttpOnlyStrictCookieKeptAsADigest) {
    // The steps of login() are written out here because the test needs the whole Set-Cookie
    // header, which login() reduces to the key.
    Answer page = answer(console->Get("/console/login"));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(page.body, m, std::regex("name=\"login\" value=\"([0-9a-f]+)\"")));
    Answer a = answer(console->Post("/console/login", {{"Cookie", "tw_login=" + m[1].str()}},
                                    body({{"login", m[1].str()}, {"name", OPERATOR}, {"password", PASSWORD}}),
                                    "application/x-www-form-urlencoded"));
    ASSERT_EQ(a.status, 303);
    EXPECT_NE(a.cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(a.cookie.find("SameSite=Strict"), std::string::npos);
    EXPECT_NE(a.cookie.find("Path=/console"), std::string::npos);
    ASSERT_TRUE(std::regex_search(a.cookie, m, std::regex("tw_console=([0-9a-f]{64})")));
    const std::string key = m[1].str();
    auto rows = dbRows("SELECT digest, name FROM console_sessions");
    // Nobody else has logged in, so the single row belongs to this session and can be compared
    // with its key.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0][0], key);
    EXPECT_EQ(rows[0][0], server::tokenDigest(key));
    EXPECT_EQ(get("/console/", key).status, 200);
    // A page with member data is kept by no cache and framed by no other page.
    a = get("/console/members?q=1", key);
    EXPECT_EQ(a.headers.find("Cache-Control")->second, "no-store");
    EXPECT_NE(a.headers.find("Content-Security-Policy")->second.find("frame-ancestors 'none'"),
              std::string::npos);
    EXPECT_EQ(a.headers.find("X-Frame-Options")->second, "DENY");

    // The login form without its own cookie is refused.
    a = answer(console->Post("/console/login",
                             body({{"login", m[1].str()}, {"name", OPERATOR}, {"password", PASSWORD}}),
                             "application/x-www-form-urlencoded"));
    EXPECT_EQ(a.status, 403);

    // Idle for longer than a session may be, or logged out: the key opens nothing.
    clock += 3601;
    EXPECT_EQ(get("/console/", key).status, 303);
    const std::string again = session();
    // The token is read from a page of the same session first, since logging out is a change and
    // needs it like any other.
    ASSERT_EQ(postForm("/console/logout", again, {{"csrf", csrf(again)}}).status, 303);
    EXPECT_EQ(get("/console/", again).status, 303);
}

TEST_F(ConsolePages, ChangesNeedTheSessionsOwnFormToken) {
    member("1001");
    // Two sessions of the same operator: the foreign token in the table shows that a token belongs
    // to one session, not to the account.
    const std::string key = session(), token = csrf(key), other = session();
    ASSERT_FALSE(token.empty());
    struct Case {
        const char* name;
        Fields fields;
        int status;
    } cases[] = {
        {"no token", {{"fbid", "1001"}}, 403},
        {"a wrong token", {{"fbid", "1001"}, {"csrf", std::string(64, '0')}}, 403},
        {"another session's token", {{"fbid", "1001"}, {"csrf", csrf(other)}}, 403},
        {"its own token", {{"fbid", "1001"}, {"csrf", token}}, 303},
    };
    // The order matters: the accepted case comes last because its block stays in the table, while
    // each refused one must leave the count at 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(postForm("/console/member/block", key, c.fields).status, c.status);
        EXPECT_EQ(dbRows("SELECT COUNT(*) FROM blocked_members")[0][0], c.status == 303 ? "1" : "0");
    }
    // A change read by GET changes nothing.
    EXPECT_EQ(get("/console/member/unblock?fbid=1001&csrf=" + token, key).status, 404);
    EXPECT_EQ(dbRows("SELECT COUNT(*) FROM blocked_members")[0][0], "1");
}

TEST_F(ConsolePages, RepeatedFailedLoginsLockTheAccountAndTheAddressForAWhile) {
    int status = 0;
    // Five is the limit for one account. The fifth failure itself is still answered with 401; the
    // lock shows from the next try on.
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(login(OPERATOR, "wrong password!", &status).empty());
        EXPECT_EQ(status, 401);
    }
    // Locked: even the right password is not tried.
    EXPECT_TRUE(login(OPERATOR, PASSWORD, &status).empty());
    EXPECT_EQ(status, 429);
    // Exactly the length of the lock after the last failure, the first moment at which it no
    // longer holds.
    clock += 15 * 60;
    EXPECT_FALSE(login(OPERATOR, PASSWORD, &status).empty()) << status;

    // Every failure is in the audit log; no password is anywhere in it or the server's log.
    EXPECT_EQ(dbRows("SELECT COUNT(*) FROM console_audit WHERE action = 'failed login'")[0][0], "5");
    for (const std::string& line : logs())
        EXPECT_EQ(line.find("wrong password"), std::string::npos) << line;
    // Someone may type a password into the name field or have it copied into a message, so both
    // text columns are searched.
    for (const auto& row : dbRows("SELECT who, detail FROM console_audit"))
        EXPECT_EQ((row[0] + row[1]).find("wrong password"), std::string::npos);
}

// Twenty failures from one address over made-up names lock that address out. A client that names
// itself anew in X-Forwarded-For at every try is one address all the same, unless the listener's
// peer is a proxy the operator named: then the addresses it forwards are told apart.
TEST_F(ConsolePages, AnAddressIsLockedOutHoweverItNamesItself) {
    const struct {
        const char* name;
        std::vector<std::string> proxies;
        bool apart; // whether another forwarded address may still log in
        const char* audited;
    } cases[] = {
        {"no proxy named", {}, false, "from 127.0.0.1"},
        {"loopback named", {"127.0.0.1"}, true, "from 203.0.113.9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own list of proxies, which is fixed when the server starts.
        srv.reset();
        startConsole(true, c.proxies);
        int status = 0;
        for (int i = 0; i < 20; ++i) {
            // Behind nginx a client's own header comes first and the proxy's entry last.
            const std::string own = "192.0.2." + std::to_string(i + 1);
            login("guess" + std::to_string(i), "wrong password!", &status,
                  c.apart ? own + ", 203.0.113.9" : own);
            EXPECT_EQ(status, 401);
        }
        EXPECT_TRUE(login(OPERATOR, PASSWORD, &status, c.apart ? "203.0.113.9" : "192.0.2.200").empty());
        EXPECT_EQ(status, 429);
        EXPECT_EQ(!login(OPERATOR, PASSWORD, &status, "198.51.100.7").empty(), c.apart) << status;
        // The newest entry shows which address the failures were charged to: the peer, or the
        // entry the proxy added.
        EXPECT_EQ(
            dbRows("SELECT detail FROM console_audit WHERE action = 'failed login' ORDER BY id DESC")[0][0],
            c.audited);
        clock += 15 * 60; // the next case starts unlocked
    }
}

TEST_F(ConsolePages, ABlockedMembersReportsAreRefusedAndTheirRowsLeaveTheRanking) {
    member("1001");
    member("1002");
    playRun("1001", {2500});
    playRun("1002", {1500});
    const std::string key = session(), token = csrf(key);
    ASSERT_EQ(postForm("/console/member/block", key, {{"fbid", "1001"}, {"csrf", token}}).status, 303);

    // Before the block 1001 led with 2500 points. Without that row the total is 1 and member 1002
    // moves up to rank 1, so ranks are counted after blocked members are left out.
    json r = ranking("1002");
    EXPECT_EQ(r["alluser"], 1);
    ASSERT_EQ(r["rank"].size(), 1u);
    EXPECT_EQ(r["rank"][0]["fbid"], "1002");
    EXPECT_EQ(r["rank"][0]["rank"], 1);
    // The blocked member sees an empty place of their own, not a rank that others do not see.
    EXPECT_EQ(ranking("1001")["myrank"], json::object());
    // The closing quote is part of the search so that a longer id starting with 1001 would not
    // match.
    EXPECT_EQ(get("/console/week?id=w1", key).body.find("/console/member?fbid=1001\""), std::string::npos);

    ASSERT_TRUE(ticket("1001", 2)); // the run earned stage 2 before the block
    EXPECT_FALSE(reportScore("1001", 2, 3000));
    EXPECT_EQ(dbRows("SELECT reason FROM report_refusals WHERE fbid = '1001'"),
              (std::vector<std::vector<std::string>>{{"blocked"}}));
    // Nothing of theirs went.
    EXPECT_EQ(dbRows("SELECT COUNT(*) FROM week_scores WHERE fbid = '1001'")[0][0], "1");

    ASSERT_EQ(postForm("/console/member/unblock", key, {{"fbid", "1001"}, {"csrf", token}}).status, 303);
    // Both rows count again, and 2500 against 1500 puts 1001 first as before.
    r = ranking("1001");
    EXPECT_EQ(r["alluser"], 2);
    EXPECT_EQ(r["myrank"]["rank"], 1);
    auto audit = dbRows("SELECT who, action, detail FROM console_audit WHERE action IN ('block', 'unblock') "
                        "ORDER BY id");
    EXPECT_EQ(audit, (std::vector<std::vector<std::string>>{{OPERATOR, "block", "1001"},
                                                            {OPERATOR, "unblock", "1001"}}));
}

// The replay check's verdicts show once a campaign has replays: each ranking row's run as its worst
// report, each report as its own.
TEST_F(ConsolePages, ReplayVerdictsShowOnTheRankingAndTheMembersReports) {
    member("1001");
    member("1002");
    member("1003");
    playRun("1001", {2500});
    playRun("1002", {2600});
    playRun("1003", {2700});
    const std::string key = session();
    EXPECT_EQ(get("/console/week?id=w1", key).body.find("verified"), std::string::npos)
        << "no replays yet, no column";
    // Finds the report through its ticket and run, as a report does not name the member in this
    // query. Each member has played one run with one report, so the first row is the only one.
    const auto reportOf = [&](const std::string& fbid) {
        return dbRows("SELECT rp.id FROM reports rp JOIN tickets t ON t.id = rp.ticket_id JOIN runs r ON "
                      "r.id = t.run_id WHERE r.fbid = '" +
                      fbid + "'")[0][0];
    };
    // The verdicts are written straight into the table, so the test is about showing them and not
    // about how they are reached. Member 1003 gets none on purpose and has to appear as missing.
    for (const auto& [fbid, verdict] : {std::pair{"1001", "verified"}, std::pair{"1002", "mismatched"}})
        ASSERT_EQ(
            dbExec("INSERT INTO stage_replays(report_id, seed, changes, area, build, received_at, verdict) "
                   "VALUES (" +
                   reportOf(fbid) + ", '1', '', '320x570', 'b', 0, '" + verdict + "')"),
            1);
    // Read again after the inserts, because the page fetched above still lacked the replays.
    const std::string week = get("/console/week?id=w1", key).body;
    // Cuts from the member's link to the end of that table row, so a verdict found in it cannot
    // come from a neighbour's row.
    const auto rowOf = [&](const std::string& fbid) {
        const std::size_t at = week.find("/console/member?fbid=" + fbid + "\"");
        return at == std::string::npos ? std::string() : week.substr(at, week.find("</tr>", at) - at);
    };
    EXPECT_NE(rowOf("1001").find("verified"), std::string::npos) << rowOf("1001");
    EXPECT_NE(rowOf("1002").find("mismatched"), std::string::npos) << rowOf("1002");
    EXPECT_NE(rowOf("1003").find("missing"), std::string::npos) << rowOf("1003");
    EXPECT_NE(get("/console/member?fbid=1002", key).body.find("(replay: mismatched)"), std::string::npos);
}

// Provokes each reason once. The order is part of the test: the first three are refused while the
// ticket is open and must not use it up, or the good report after them would fail.
TEST_F(ConsolePages, RefusedReportsAreCountedByReason) {
    member("1001");
    ASSERT_TRUE(ticket("1001", 1));
    const Report good = signedReport("1001", 1, stageWorth(2500), clock.load());
    Report wrongKey =
        signedReport("1001", 1, stageWorth(2500), clock.load(), "ffffffffffffffffffffffffffffffff");
    wrongKey.sault = good.sault;
    // Changes the total after signing, so the report says 2510 while its stage is worth 2500. It
    // must be counted as a wrong total, not under another reason.
    Report wrongTotal = good;
    wrongTotal.total = "2510";
    // Correctly signed, but with a time an hour in the past.
    const Report stale = signedReport("1001", 1, stageWorth(2500), clock.load() - 3600);
    EXPECT_FALSE(report(wrongKey));
    EXPECT_FALSE(report(wrongTotal));
    EXPECT_FALSE(report(stale));
    ASSERT_TRUE(report(good));
    EXPECT_FALSE(report(good)); // its ticket is closed now
    // Lets everything of the first run lapse, so the next ticket belongs to a new run.
    clock += server::TICKET_LIFETIME + 1;
    ASSERT_TRUE(ticket("1001", 1));
    EXPECT_FALSE(report(good)); // the same report again, in a new run
    // The replayed report left the new ticket unused, and now it has run out. The report that
    // follows is freshly signed with the current time, so its lateness is the only reason left.
    clock += server::TICKET_LIFETIME + 1;
    EXPECT_FALSE(report(signedReport("1001", 1, stageWorth(1200), clock.load())));

    auto rows = dbRows("SELECT reason, COUNT(*) FROM report_refusals GROUP BY reason ORDER BY reason");
    // Six refusals and six different reasons, in alphabetical order because of the query. The
    // accepted report leaves no row.
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"expired", "1"},
                                                           {"no-ticket", "1"},
                                                           {"replayed", "1"},
                                                           {"stale", "1"},
                                                           {"wrong-key", "1"},
                                                           {"wrong-total", "1"}}));
    const std::string page = get("/console/week?id=w1", session()).body;
    for (const char* reason : {"wrong-key", "wrong-total", "stale", "replayed", "no-ticket", "expired"}) {
        SCOPED_TRACE(reason);
        EXPECT_NE(page.find("<tr id=\"refused-" + std::string(reason) + "\"><td>"), std::string::npos);
        std::smatch m;
        // Reads the number from the cell beside the reason's label, so the page is checked against
        // the same counts as the table.
        ASSERT_TRUE(std::regex_search(page, m,
                                      std::regex("id=\"refused-" + std::string(reason) +
                                                 "\"><td>[^<]*</td><td class=\"num\">([0-9]+)<")));
        EXPECT_EQ(m[1].str(), "1");
    }
}

TEST_F(ConsolePages, CampaignChangesReachEveryServerOnTheDatabaseWithoutARestart) {
    // A second server on the same database, started from the same campaign file.
    std::string error;
    // Parsed from the same text the first server was started with, so any difference the second
    // one shows later must have come through the database.
    auto campaign = server::parseCampaign(campaignWithOperator(), error);
    server::ServerOptions o;
    // Both servers share the test's clock and so agree on the time.
    o.clock = [this] { return clock.load(); };
    o.log = [](const std::string&) {};
    o.workers = 2;
    server::CampaignServer second({KEY, FORCE, 0, APP_ID, CLIENT_TOKEN}, *campaign, dbFile(), o);
    ASSERT_TRUE(second.start(0, error)) << error;
    httplib::Client secondClient("127.0.0.1", second.port());

    const std::string key = session();
    // A browser sends nothing for an unticked box, so leaving out active closes the campaign. Each
    // line of weeks is an id, a space and a name that may contain spaces itself, with the line
    // ends a browser uses.
    Answer a = postForm("/console/campaign", key,
                        {{"csrf", csrf(key)},
                         {"version", "3"},
                         {"current_week", "w3"},
                         {"weeks", "w1 สัปดาห์ที่ 1\r\nw2 Week 2\r\nw3 Week three\r\n"}});
    ASSERT_EQ(a.status, 303) << a.body;
    // Only the first server received the change; the second must report it as well, without having
    // been told.
    for (httplib::Client* c : {client.get(), &secondClient}) {
        auto res = c->Post("/statusmobile.php", body({{"force", FORCE}, {"device", "22"}}),
                           "application/x-www-form-urlencoded");
        ASSERT_TRUE(res);
        json s = json::parse(res->body);
        EXPECT_EQ(s["active"], "false") << "the box was unticked";
        EXPECT_EQ(s["version"], 3);
        EXPECT_EQ(s["current_week"], "w3");
        ASSERT_EQ(s["list_week"].size(), 3u);
        EXPECT_EQ(s["list_week"][2], (json{{"id_week", "w3"}, {"name_week", "Week three"}}));
    }
    member("1001");
    EXPECT_EQ(checkgame("1001")["status"], "false") << "closed";

    // Bad settings are refused whole and change nothing the game sees.
    struct Case {
        const char* name;
        Fields fields;
    } bad[] = {
        {"a current week not listed", {{"version", "3"}, {"current_week", "w9"}, {"weeks", "w1 One"}}},
        {"a week without a name", {{"version", "3"}, {"current_week", "w1"}, {"weeks", "w1"}}},
        {"an id with a quote", {{"version", "3"}, {"current_week", "w1"}, {"weeks", "w'1 One"}}},
        {"a week twice", {{"version", "3"}, {"current_week", "w1"}, {"weeks", "w1 One\nw1 Two"}}},
        {"no version", {{"version", "x"}, {"current_week", "w1"}, {"weeks", "w1 One"}}},
        {"a control character",
         {{"version", "3"}, {"current_week", "w1"}, {"weeks", std::string("w1 O\x01ne")}}},
    };
    // Each case is completed here with a valid token, so the answer is 400 for the content and not
    // 403. It also asks to open the campaign: a form applied in part would show as active.
    for (Case& c : bad) {
        SCOPED_TRACE(c.name);
        c.fields.push_back({"csrf", csrf(key)});
        c.fields.push_back({"active", "1"});
        EXPECT_EQ(postForm("/console/campaign", key, c.fields).status, 400);
        EXPECT_EQ(status()["current_week"], "w3");
        EXPECT_EQ(status()["active"], "false");
    }
    // Opened again, week 1 current: the file's league points of w1 are still there.
    ASSERT_EQ(postForm("/console/campaign", key,
                       {{"csrf", csrf(key)},
                        {"active", "1"},
                        {"version", "1"},
                        {"current_week", "w1"},
                        {"weeks", "w1 สัปดาห์ที่ 1\nw2 Week 2"}})
                  .status,
              303);
    playRun("1001", {1500});
    EXPECT_EQ(result("1001")["result"][0]["team_point"], 7);
    // The two accepted changes are recorded; the six refused ones are not.
    EXPECT_EQ(dbRows("SELECT COUNT(*) FROM console_audit WHERE action = 'campaign'")[0][0], "2");
}

TEST_F(ConsolePages, HostileNamesShowAsText) {
    const std::string hostile = "<script>alert(1)</script>";
    member("1001", hostile);
    // Fills the other text fields with markup as well. The email starts with a quote and a
    // bracket, which would break out of an attribute if it were written unescaped.
    ASSERT_EQ(postText("addmemberfb.php", {{"fbid", "1001"},
                                           {"name", "<img src=x onerror=alert(2)>"},
                                           {"first_name", ""},
                                           {"last_name", ""},
                                           {"username", ""},
                                           {"birthday", ""},
                                           {"gender", ""},
                                           {"email", "\"><b>x</b>"},
                                           {"format_json", ""},
                                           {"device", "22"}}),
              "Y");
    // A finished run puts the member on the week's ranking, so that page has a name to show too.
    playRun("1001", {1500});
    const std::string key = session();
    // The search text is hostile itself, as the page may repeat it in its search field.
    for (const std::string& path :
         {"/console/members?q=" + encode("<script>"), std::string("/console/member?fbid=1001"),
          std::string("/console/week?id=w1")}) {
        SCOPED_TRACE(path);
        Answer a = get(path, key);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body.find("<script>"), std::string::npos);
        EXPECT_EQ(a.body.find("<img src=x"), std::string::npos);
        EXPECT_EQ(a.body.find("<b>x</b>"), std::string::npos);
    }
    // The escaped name has to be there: its mere absence would also satisfy the checks above.
    EXPECT_NE(get("/console/members?q=" + encode("<script>"), key).body.find("&lt;script&gt;alert(1)"),
              std::string::npos);
    // A failed login's made-up name is escaped in the audit log too.
    login("<b>x</b>", "wrong password!");
    EXPECT_EQ(get("/console/audit", key).body.find("<b>x</b>"), std::string::npos);
}

// The members share the last name and differ in first name, phone and id, so each query shows
// which field it was matched against. The queries match parts of a value, and Latin letters
// regardless of case.
TEST_F(ConsolePages, SearchFindsMembersByNamePhoneOrId) {
    member("100000000000101", "Somchai", "0811111111");
    member("100000000000102", "สมหญิง", "0822222222");
    member("100000000000103", "50%_off", "0833333333");
    const std::string key = session();
    struct Case {
        std::string q;
        std::vector<std::string> found;
    } cases[] = {
        {"somchai", {"100000000000101"}},
        {"สมหญิง", {"100000000000102"}},
        {"082222", {"100000000000102"}},
        {"000000000103", {"100000000000103"}},
        {"%_", {"100000000000103"}}, // wildcards are text
        {"ใจดี", {"100000000000101", "100000000000102", "100000000000103"}},
        {"nobody", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.q);
        const std::string page = get("/console/members?q=" + encode(c.q), key).body;
        std::vector<std::string> found;
        // Takes the ids from the links in the order of the page. The comparison therefore also
        // fails on a wrong order or on a member listed twice.
        std::regex link("/console/member\\?fbid=([0-9]+)\"");
        for (auto it = std::sregex_iterator(page.begin(), page.end(), link); it != std::sregex_iterator();
             ++it)
            found.push_back((*it)[1].str());
        EXPECT_EQ(found, c.found);
    }
}

TEST_F(ConsolePages, GrantedPlaysLetAMemberPlayAgain) {
    member("1001");
    for (int i = 0; i < 3; ++i)
        playRun("1001", {100 + 10 * i}); // one signed report each: the same one twice is a replay
    // Three runs have used up the member's plays, which is what makes the grant below visible.
    EXPECT_EQ(checkgame("1001")["status"], "false");
    const std::string key = session(), token = csrf(key);
    // Zero, a negative number, one above the highest accepted value and something that is no
    // number.
    for (const char* plays : {"0", "-1", "1001", "x"})
        EXPECT_EQ(
            postForm("/console/member/grant", key, {{"fbid", "1001"}, {"plays", plays}, {"csrf", token}})
                .status,
            400)
            << plays;
    // The number is fine here but the member does not exist, which is answered with 404 instead of
    // 400.
    EXPECT_EQ(
        postForm("/console/member/grant", key, {{"fbid", "nobody"}, {"plays", "2"}, {"csrf", token}}).status,
        404);
    ASSERT_EQ(
        postForm("/console/member/grant", key, {{"fbid", "1001"}, {"plays", "2"}, {"csrf", token}}).status,
        303);
    // Exactly the granted number is left, so the refused attempts before it added nothing.
    EXPECT_EQ(checkgame("1001")["count"], "2");
    EXPECT_EQ(dbRows("SELECT who, detail FROM console_audit WHERE action = 'grant plays'"),
              (std::vector<std::vector<std::string>>{{OPERATOR, "2 to 1001"}}));
}

TEST_F(ConsolePages, ExportIsTheRankingWithPhonesAndNoFormulas) {
    member("1001", "=HYPERLINK(\"http://evil\")", "0811111111");
    member("1002", "Anan", "0822222222");
    member("1003", "Blocked", "0833333333");
    playRun("1002", {2500, 3100});
    playRun("1001", {1500});
    // With 2900 points this member would stand between the other two; once blocked, the export
    // gives rank 2 to 1001.
    playRun("1003", {2900});
    const std::string key = session(), token = csrf(key);
    ASSERT_EQ(postForm("/console/member/block", key, {{"fbid", "1003"}, {"csrf", token}}).status, 303);
    Answer a = get("/console/export?week=w1", key);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.headers.find("Content-Type")->second, "text/csv; charset=utf-8");
    EXPECT_NE(a.headers.find("Content-Disposition")->second.find("attachment"), std::string::npos);
    // The mark is three bytes long in UTF-8 and tells spreadsheets how to read the Thai names.
    std::istringstream lines(a.body.substr(3)); // after the byte-order mark
    std::vector<std::string> rows;
    // Splitting at the line feed leaves the carriage return on each row, which is why the expected
    // row ends with one.
    for (std::string line; std::getline(lines, line);)
        rows.push_back(line);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(rows[0].starts_with("rank,name,firstname,lastname,phone,fbid"));
    // The stage columns add up to 2500 + 3100 + 0 = 5600; the team's 7 points bring the total to
    // 5607.
    EXPECT_EQ(rows[1],
              "\"1\",\"Anan ใจดี\",\"Anan\",\"ใจดี\",\"0822222222\",\"1002\",\"Tide\",\"2500\",\"3100\","
              "\"0\",\"5600\",\"7\",\"5607\"\r");
    // The formula is made harmless text in both columns it reaches, the full name and the first
    // name.
    EXPECT_TRUE(rows[2].starts_with("\"2\",\"'=HYPERLINK(\"\"http://evil\"\") ใจดี\",\"'=HYPERLINK("))
        << rows[2];
    EXPECT_EQ(get("/console/export?week=w9", key).status, 404);
}

TEST_F(ConsolePages, AnUploadReplacesThePictureTheGameFetchesOnlyWhenItIsOne) {
    const std::string key = session(), token = csrf(key);
    // Sends every upload as new.png with the type image/png, whatever the bytes are, so a refusal
    // has to come from the content, the path or the token.
    auto upload = [&](const std::string& path, const std::string& bytes, const std::string& csrfToken) {
        httplib::MultipartFormDataItems items = {
            {"csrf", csrfToken, "", ""}, {"path", path, "", ""}, {"file", bytes, "new.png", "image/png"}};
        return answer(console->Post("/console/pictures", {{"Cookie", "tw_console=" + key}}, items));
    };
    // Asks the game's server, not the console, since what matters is the file that players
    // receive.
    auto served = [&] {
        auto r = client->Get("/uploads/ruleprize.png");
        return r ? r->body : std::string();
    };
    const std::string before = served();
    ASSERT_FALSE(before.empty());
    // Its own colour makes it differ from the picture served so far, so an upload that changed
    // nothing would be noticed.
    const std::string fresh = pictureBytes(641, 1870, true, 0xaa0000);
    struct Case {
        const char* name;
        std::string path, bytes, csrf;
        int status;
    } refused[] = {
        {"not a picture", "uploads/ruleprize.png", "GIF89a....", token, 400},
        {"a JPEG for the PNG", "uploads/ruleprize.png", pictureBytes(641, 1870, false), token, 400},
        {"a file the game does not fetch", "uploads/other.png", fresh, token, 400},
        {"a path out of the folder", "../ruleprize.png", fresh, token, 400},
        {"no token", "uploads/ruleprize.png", fresh, "", 403},
    };
    // After each refusal the old picture must still be served byte for byte: a file may only be
    // replaced once everything about the upload has been accepted.
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(upload(c.path, c.bytes, c.csrf).status, c.status);
        EXPECT_EQ(served(), before);
    }
    Answer a = upload("uploads/ruleprize.png", fresh, token);
    ASSERT_EQ(a.status, 303) << a.body;
    // The stored file is the uploaded one unchanged, not a newly encoded copy.
    EXPECT_EQ(served(), fresh);
    EXPECT_EQ(get("/console/picture?path=uploads/ruleprize.png", key).body, fresh);
    // No part file is left beside it.
    for (const auto& f : std::filesystem::directory_iterator(dir / "pictures" / "uploads"))
        EXPECT_EQ(f.path().string().find(".upload-"), std::string::npos) << f.path();
    EXPECT_EQ(dbRows("SELECT detail FROM console_audit WHERE action = 'picture'")[0][0],
              "uploads/ruleprize.png, 641 x 1870, " + std::to_string(fresh.size()) + " bytes");
}

TEST_F(ConsolePages, AccountsFromTheDatabaseLogInToo) {
    // The server is stopped before the test opens the same database on its own. The block that
    // follows closes the store again before the next server starts.
    srv.reset();
    {
        std::string error;
        auto store = server::Store::open(dbFile(), error);
        ASSERT_TRUE(store) << error;
        // Sets up the console's part of the database, which has to be done before an operator can
        // be saved.
        ASSERT_TRUE(server::ConsoleStore::prepare(*store, error)) << error;
        ASSERT_TRUE(server::ConsoleStore(*store).saveOperator("night-shift", operatorHash(), START_TIME));
    }
    startConsole(false);
    ASSERT_NE(srv->consolePort(), 0) << "an account in the database turns the console on";
    EXPECT_FALSE(login("night-shift", PASSWORD).empty());
    // The server from SetUp knew this operator from its file. The login failing now shows that
    // accounts from the file are not carried over into the database.
    EXPECT_TRUE(login(OPERATOR, PASSWORD).empty()) << "the file names no operator this time";
}

} // namespace
