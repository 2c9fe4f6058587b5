#pragma once
// The browser game at /play/: the built page and its files from one folder, and the settings the
// page starts the game with, made from the server's own settings file so that one address gives
// the game and the campaign it plays against.
#include "server/Http.h"

#include <optional>
#include <string>

namespace server {

// The settings file's text as the page's settings.json: HOST is this server's own address
// (origin "http://127.0.0.1:PORT"), and so are the Facebook bases and the share picture where they
// pointed at the settings' own host. Everything else, the signing key included, as in the file:
// the browser's copy of the game signs its reports as every copy does. nullopt when the text is not
// a JSON object.
std::optional<std::string> playSettings(const std::string& settingsText, const std::string& origin);

// Answers GET /play and everything under it from dir: "/play" is sent on to "/play/", "/play/" is
// index.html, "/play/settings.json" is settings (when given). Only plain file names directly in dir
// are served (never a folder, a hidden file or a path with "/" in it); each with its content type,
// a validator (ETag) that a revalidation answers 304 to, and its ".gz" twin, when there is one, to
// a browser that takes gzip.
void servePlay(const std::string& dir, const std::optional<std::string>& settings, const HttpRequest& req,
               HttpResponse& res);

} // namespace server
