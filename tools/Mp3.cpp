/*
 * Converts float samples to 16-bit PCM, feeds them to LAME in blocks and gathers the whole MP3 in
 * memory. The order matters: the settings must precede lame_init_params, the flush must come
 * before the tag is read, and the encoder is closed last. The output file is opened only after
 * encoding, so a LAME failure throws without touching an existing file.
 */
#include "Mp3.h"

#include <lame/lame.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <vector>

void writeMp3(const Audio& audio, const std::filesystem::path& file) {
    lame_global_flags* gf = lame_init();
    if (!gf) throw std::runtime_error("lame_init failed");
    lame_set_in_samplerate(gf, RATE);
    lame_set_out_samplerate(gf, RATE);
    lame_set_num_channels(gf, audio.channels);
    lame_set_mode(gf, audio.channels == 1 ? MONO : JOINT_STEREO);
    lame_set_brate(gf, audio.channels == 1 ? 96 : 160);
    lame_set_VBR(gf, vbr_off);
    lame_set_quality(gf, 3);
    lame_set_bWriteVbrTag(gf, 1);
    if (lame_init_params(gf) < 0) {
        lame_close(gf);
        throw std::runtime_error("lame_init_params failed");
    }

    const size_t frames = audio.samples.size() / audio.channels;
    std::vector<short> pcm(audio.samples.size());
    // Clamping before the conversion stops an overshoot from wrapping round: 1.2 becomes 32767 and
    // -1.2 becomes -32767.
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<short>(std::lround(std::clamp(audio.samples[i], -1.f, 1.f) * 32767));

    std::vector<unsigned char> out;
    // LAME's worst case for one block, 1.25 bytes per sample plus 7200, which is 17440 bytes here.
    std::vector<unsigned char> chunk(static_cast<size_t>(1.25 * 8192 + 7200));
    for (size_t at = 0; at < frames; at += 8192) {
        // Counts samples per channel, so in stereo the second block starts at pcm index 16384, not
        // 8192.
        const int n = static_cast<int>(std::min<size_t>(8192, frames - at));
        int got =
            audio.channels == 1
                ? lame_encode_buffer(gf, pcm.data() + at, nullptr, n, chunk.data(), int(chunk.size()))
                : lame_encode_buffer_interleaved(gf, pcm.data() + at * 2, n, chunk.data(), int(chunk.size()));
        if (got < 0) {
            lame_close(gf);
            throw std::runtime_error("lame_encode_buffer failed");
        }
        // LAME holds input back between calls, so got may be 0, and the flush below collects the
        // rest.
        out.insert(out.end(), chunk.begin(), chunk.begin() + got);
    }
    int got = lame_encode_flush(gf, chunk.data(), int(chunk.size()));
    if (got > 0) out.insert(out.end(), chunk.begin(), chunk.begin() + got);

    // The first frame was reserved for the LAME tag; fill it in now that the length is known.
    std::vector<unsigned char> tag(4096);
    const size_t tagSize = lame_get_lametag_frame(gf, tag.data(), tag.size());
    if (tagSize > 0 && tagSize <= out.size()) std::copy_n(tag.begin(), tagSize, out.begin());
    lame_close(gf);

    std::ofstream f(file, std::ios::binary);
    f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (!f) throw std::runtime_error("cannot write " + file.string());
}
