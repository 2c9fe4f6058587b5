#pragma once
// Everything the generator writes, by the path the game (or the campaign server) loads it from.
#include "Synth.h"

#include <cairo.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct Picture {
    std::string path;  // relative to the output folder, e.g. "assets/BG.jpg"
    int width, height; // pixels of the base picture
    // Draws the picture in base pixels; larger variants get a scaled context.
    std::function<void(cairo_t*)> draw;
    // Extra pixel scales written beside it as "@2x", "@4x" (for pictures placed at a fixed size).
    std::vector<int> variants = {};
};

struct Sound {
    std::string path;
    std::function<Audio()> make;
};

struct Catalog {
    std::vector<Picture> pictures;       // the game's, under assets/
    std::vector<Picture> serverPictures; // the campaign server's, under uploads/ and images/
    std::vector<Sound> sounds;           // the game's, under sounds/
};

// Each screen area adds its own pictures.
void addChrome(Catalog& c);
void addHome(Catalog& c);
void addButtons(Catalog& c);
void addPanels(Catalog& c);
void addHud(Catalog& c);
void addMessages(Catalog& c);
void addTable(Catalog& c);
void addServerPictures(Catalog& c);

// A user of the development campaign's Facebook, as its campaign file gives it.
struct Profile {
    std::string id, name, firstName, lastName;
};
// The campaign file's Facebook users (none without a facebook section); throws when it is unreadable.
std::vector<Profile> readProfiles(const std::filesystem::path& campaign);
// The letters an avatar shows: the first of the first and last names ("?" when there are none).
std::string initialsOf(const Profile& p);
// The profile pictures the development server's Facebook serves, under fbcdn/.
void addProfilePictures(Catalog& c, const std::vector<Profile>& users);
void addEffects(Catalog& c);
void addMusic(Catalog& c);
