#pragma once
// Everything the generator writes, by the path the game (or the campaign server) loads it from.
#include "Synth.h"

#include <cairo.h>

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
void addEffects(Catalog& c);
void addMusic(Catalog& c);
