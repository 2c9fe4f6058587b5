/*
 * Splits a browser's form post into its parts in one pass over the body. parseMultipart takes the
 * boundary from the Content-Type through parameter(), then walks from delimiter to delimiter with
 * at, which stands just behind a delimiter at the top of each round. One flaw in the framing
 * discards the parts read so far and gives nullopt. The parts are copies, so they do not depend on
 * the body's buffer afterwards.
 */
#include "server/console/Multipart.h"

#include <algorithm>
#include <cctype>

namespace server {

namespace {

constexpr std::size_t MAX_PARTS = 16;
constexpr std::size_t MAX_PART_HEAD = 4096;

// Lowering goes byte by byte and keeps the length, so an offset found in the lowered copy fits the
// original too; parameter() relies on that to return values in their own case.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The value of name=… in a header's parameters (quoted or not); nullopt when absent.
std::optional<std::string> parameter(std::string_view header, std::string_view name) {
    const std::string low = lower(header);
    std::size_t at = 0;
    while ((at = low.find(std::string(name) + "=", at)) != std::string::npos) {
        // Only a whole parameter name: "filename=" must not answer for "name=".
        if (at > 0 && low[at - 1] != ';' && low[at - 1] != ' ') {
            at += name.size();
            continue;
        }
        std::size_t v = at + name.size() + 1;
        if (v < header.size() && header[v] == '"') {
            std::size_t end = header.find('"', v + 1);
            if (end == std::string_view::npos) return std::nullopt;
            return std::string(header.substr(v + 1, end - v - 1));
        }
        std::size_t end = header.find(';', v);
        std::string_view value = header.substr(v, end == std::string_view::npos ? header.npos : end - v);
        while (!value.empty() && value.back() == ' ')
            value.remove_suffix(1);
        return std::string(value);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::vector<FormPart>> parseMultipart(std::string_view body, std::string_view contentType) {
    if (!lower(contentType).starts_with("multipart/form-data")) return std::nullopt;
    auto boundary = parameter(contentType, "boundary");
    if (!boundary || boundary->empty() || boundary->size() > 200) return std::nullopt;
    const std::string delimiter = "--" + *boundary;
    if (!body.starts_with(delimiter)) return std::nullopt;
    std::vector<FormPart> parts;
    std::size_t at = delimiter.size();
    const std::string next = "\r\n" + delimiter;
    for (;;) {
        // Two dashes behind a delimiter close the body, and whatever follows is ignored. This is
        // tested before the part limit, so 16 parts and a close pass while a 17th is refused.
        if (body.substr(at).starts_with("--")) return parts;
        if (!body.substr(at).starts_with("\r\n") || parts.size() == MAX_PARTS) return std::nullopt;
        at += 2;
        const std::size_t headEnd = body.find("\r\n\r\n", at);
        if (headEnd == std::string_view::npos || headEnd - at > MAX_PART_HEAD) return std::nullopt;
        FormPart part;
        std::string_view head = body.substr(at, headEnd - at);
        for (std::size_t line = 0; line <= head.size();) {
            std::size_t end = head.find("\r\n", line);
            if (end == std::string_view::npos) end = head.size();
            std::string_view h = head.substr(line, end - line);
            const std::string low = lower(h);
            if (low.starts_with("content-disposition:")) {
                if (auto n = parameter(h, "name")) part.name = *n;
                if (auto f = parameter(h, "filename")) part.filename = *f;
            } else if (low.starts_with("content-type:")) {
                std::string_view v = h.substr(13);
                while (!v.empty() && v.front() == ' ')
                    v.remove_prefix(1);
                part.contentType = std::string(v);
            }
            // Steps over the CRLF; on the last line end is head.size(), so line lands past it and
            // the loop ends.
            line = end + 2;
        }
        if (part.name.empty()) return std::nullopt;
        const std::size_t dataStart = headEnd + 4;
        // The search includes the CRLF before the delimiter, which belongs to the framing and not
        // to the data. An empty file has it right at dataStart and gets an empty body.
        const std::size_t dataEnd = body.find(next, dataStart);
        if (dataEnd == std::string_view::npos) return std::nullopt;
        part.body = std::string(body.substr(dataStart, dataEnd - dataStart));
        parts.push_back(std::move(part));
        at = dataEnd + next.size();
    }
}

} // namespace server
