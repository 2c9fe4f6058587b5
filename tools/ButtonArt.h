#pragma once
// Buttons: a raised face with a bevel, gloss and a dark underside, so each one reads as pressable
// on the night background; the label is part of the picture.
#include "Icons.h"
#include "Paint.h"
#include "Text.h"

#include <string>

enum class Look { Gold, Blue, Coral, Cyan, Green };

// Where the face of a w x h button picture lies: room is left below it for the underside and shadow.
Rect buttonFace(double w, double h);
void buttonBody(cairo_t* cr, const Rect& face, double radius, Look look);
void roundButtonBody(cairo_t* cr, double cx, double cy, double r, Look look);
// The label style that stands out on a face of this look.
TextStyle labelStyle(Look look, double size);
// Thai over English (or one of them alone when the other is empty), centred in area.
void stackedLabel(cairo_t* cr, const Rect& area, const std::string& thai, const std::string& english,
                  Look look);
// A whole button picture: face, optional icon on the left, label.
void labelledButton(cairo_t* cr, double w, double h, Look look, const std::string& thai,
                    const std::string& english, Icon icon = Icon::None);
