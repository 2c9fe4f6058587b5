#pragma once
// One picture with every picture of the set shrunk onto a grid under its name, for looking over the
// whole set at once.
#include "Catalog.h"

#include <filesystem>

void writeContactSheet(const Catalog& catalog, const std::filesystem::path& file);
