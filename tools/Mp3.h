#pragma once
// MP3 through LAME, constant bit rate, with the LAME tag that tells decoders the encoder delay
// and padding, so the music loops without a gap.
#include "Synth.h"

#include <filesystem>

void writeMp3(const Audio& audio, const std::filesystem::path& file);
