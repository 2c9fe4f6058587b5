// The two music beds: the stage loop, and the menu intro in two layers (drums and bass, then the
// melody) that play together. Every note that rings past the end of a loop wraps to its start,
// so each file loops without a seam; the intro layers share tempo and length exactly.
#include "Catalog.h"
#include "Synth.h"

#include <cmath>
#include <initializer_list>
#include <vector>

namespace {

double t(size_t i) {
    return double(i) / RATE;
}
double midi(double note) {
    return 440 * std::pow(2.0, (note - 69) / 12);
}

class Loop {
  public:
    Loop(double bpm, int bars) : bpm_(bpm), left_(at(bars * 4.0), 0.f), right_(left_.size(), 0.f) {}
    size_t at(double beat) const { return static_cast<size_t>(std::llround(beat * 60.0 / bpm_ * RATE)); }
    double beats(double n) const { return n * 60.0 / bpm_; } // seconds
    // pan: -1 left .. 1 right, constant power.
    void add(const Buffer& b, double beat, float gain, double pan = 0) {
        const double a = (pan + 1) * M_PI / 4;
        mixLooped(left_, b, at(beat), gain * static_cast<float>(std::cos(a)));
        mixLooped(right_, b, at(beat), gain * static_cast<float>(std::sin(a)));
    }
    Audio finish(double wet, float peak) {
        loopReverb(left_, wet, 1.0, 0.35);
        loopReverb(right_, wet, 1.07, 0.35);
        float m = 0;
        for (size_t i = 0; i < left_.size(); ++i)
            m = std::max({m, std::fabs(left_[i]), std::fabs(right_[i])});
        for (size_t i = 0; i < left_.size(); ++i) {
            left_[i] *= peak / m;
            right_[i] *= peak / m;
        }
        return stereo(left_, right_);
    }

  private:
    double bpm_;
    Buffer left_, right_;
};

// Drums.
Buffer kick() {
    Buffer b(samplesFor(0.45));
    double phase = 0;
    Noise n(1);
    for (size_t i = 0; i < b.size(); ++i) {
        const double x = t(i);
        phase += (46 + 120 * std::exp(-x / 0.03)) / RATE;
        b[i] = static_cast<float>(sine(phase) * expDecay(x, 0.001, 0.17) +
                                  n.white() * 0.3 * expDecay(x, 0.0002, 0.002));
    }
    return b;
}

Buffer snare(uint64_t seed) {
    Buffer b(samplesFor(0.35));
    Noise n(seed);
    Biquad bp = Biquad::bandpass(2000, 0.8), hp = Biquad::highpass(5500, 0.7);
    for (size_t i = 0; i < b.size(); ++i) {
        const double x = t(i), w = n.white();
        b[i] = static_cast<float>(bp.run(w) * 1.6 * expDecay(x, 0.001, 0.11) +
                                  hp.run(w) * 0.6 * expDecay(x, 0.001, 0.05) +
                                  sine(190 * x) * 0.5 * expDecay(x, 0.001, 0.05));
    }
    return b;
}

Buffer clap(uint64_t seed) {
    Buffer b(samplesFor(0.4), 0.f);
    Noise n(seed);
    Biquad bp = Biquad::bandpass(1250, 1.1);
    for (size_t i = 0; i < b.size(); ++i) {
        const double x = t(i);
        double env = 0;
        for (int k = 0; k < 3; ++k)
            env += expDecay(x - k * 0.009, 0.0005, 0.006);
        env += 0.6 * expDecay(x - 0.027, 0.001, 0.09);
        b[i] = static_cast<float>(bp.run(n.white()) * env * 1.8);
    }
    return b;
}

Buffer hat(uint64_t seed, double tau) {
    Buffer b(samplesFor(tau * 5 + 0.02));
    Noise n(seed);
    Biquad hp = Biquad::highpass(7500, 0.7);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<float>(hp.run(n.white()) * expDecay(t(i), 0.0005, tau));
    return b;
}

Buffer tom(double freq) {
    Buffer b(samplesFor(0.5));
    double phase = 0;
    for (size_t i = 0; i < b.size(); ++i) {
        const double x = t(i);
        phase += freq * (1 + 0.6 * std::exp(-x / 0.05)) / RATE;
        b[i] = static_cast<float>(sine(phase) * expDecay(x, 0.001, 0.2));
    }
    return b;
}

Buffer crash() {
    Buffer b(samplesFor(2.6));
    Noise n(77);
    Biquad hp = Biquad::highpass(4500, 0.6);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<float>(hp.run(n.white()) * expDecay(t(i), 0.001, 0.8));
    return b;
}

// Pitched voices.
Buffer bass(double freq, double secs) {
    Buffer b(samplesFor(secs + 0.08));
    double phase = 0;
    Biquad lp = Biquad::lowpass(420, 1.1);
    for (size_t i = 0; i < b.size(); ++i) {
        const double x = t(i);
        phase += freq / RATE;
        const double env = adsr(x, 0.004, 0.08, 0.75, 0.06, secs);
        b[i] = static_cast<float>((lp.run(saw(phase, freq / RATE)) * 0.8 + sine(phase) * 0.6) * env);
    }
    return b;
}

Buffer pluck(double freq, double secs) {
    Buffer b(samplesFor(secs + 0.3));
    double phase = 0;
    Biquad lp = Biquad::lowpass(3000, 0.9);
    for (size_t i = 0; i < b.size(); ++i) {
        const double x = t(i);
        phase += freq / RATE;
        if (i % 64 == 0) lp.retune(Biquad::lowpass(500 + 3500 * std::exp(-x / 0.07), 0.9));
        b[i] = static_cast<float>(
            lp.run(saw(phase, freq / RATE) * 0.7 + square(phase * 1.003, freq / RATE) * 0.3) *
            adsr(x, 0.002, 0.15, 0.3, 0.12, secs));
    }
    return b;
}

Buffer pad(std::initializer_list<double> notes, double secs, double detune) {
    Buffer b(samplesFor(secs + 0.8), 0.f);
    for (double note : notes)
        for (double d : {-detune, 0.0, detune}) {
            const double f = midi(note) * (1 + d);
            double phase = d * 7; // voices start apart so they do not comb
            Biquad lp = Biquad::lowpass(1500, 0.7);
            for (size_t i = 0; i < b.size(); ++i) {
                phase += f / RATE;
                b[i] += static_cast<float>(lp.run(saw(phase, f / RATE)) *
                                           adsr(t(i), 0.35, 0.3, 0.8, 0.7, secs) * 0.12);
            }
        }
    return b;
}

Buffer lead(double freq, double secs) {
    Buffer b(samplesFor(secs + 0.25));
    double phase = 0;
    Biquad lp = Biquad::lowpass(3200, 0.8);
    for (size_t i = 0; i < b.size(); ++i) {
        const double x = t(i);
        const double vib =
            x > 0.15 ? 0.006 * std::sin(2 * M_PI * 5.5 * (x - 0.15)) * std::min(1.0, (x - 0.15) / 0.2) : 0;
        const double f = freq * (1 + vib);
        phase += f / RATE;
        const double v = square(phase, f / RATE) * 0.45 + saw(phase * 1.004, f / RATE) * 0.55;
        b[i] = static_cast<float>(lp.run(v) * adsr(x, 0.01, 0.12, 0.7, 0.15, secs));
    }
    return b;
}

struct Note {
    double beat, len, note;
};

// A stadium murmur under the menu music; steady, so its loop seam cannot be heard.
Buffer crowdBed(size_t length) {
    const size_t fade = samplesFor(0.5);
    Buffer b(length + fade, 0.f);
    Noise n(5);
    Biquad a = Biquad::bandpass(450, 0.9), c = Biquad::bandpass(1100, 1.2);
    for (size_t i = 0; i < b.size(); ++i) {
        const float w = n.white();
        b[i] = a.run(w) * 0.8f + c.run(w) * 0.4f;
    }
    // The extra half second is faded into the start, so the end runs on into the start unbroken.
    for (size_t i = 0; i < fade; ++i) {
        const float k = float(i) / fade;
        b[i] = b[i] * k + b[length + i] * (1 - k);
    }
    b.resize(length);
    return b;
}

constexpr double INTRO_BPM = 120;
constexpr int INTRO_BARS = 8;
// A minor: Am, F, C, G, two bars each.
constexpr double INTRO_ROOTS[4] = {45, 41, 48, 43};

Audio introBed() {
    Loop loop(INTRO_BPM, INTRO_BARS);
    const Buffer k = kick(), cl = clap(3), hc = hat(4, 0.025), ho = hat(5, 0.12), cr = crash();
    const Buffer sn = snare(2);
    for (int bar = 0; bar < INTRO_BARS; ++bar) {
        const double b = bar * 4.0;
        // The anthem stomp: boom, clap, boom-boom, clap.
        loop.add(k, b + 0, 0.9f);
        loop.add(k, b + 2, 0.9f);
        loop.add(k, b + 2.5, 0.7f);
        loop.add(sn, b + 1, 0.55f);
        loop.add(cl, b + 1, 0.5f, -0.15);
        loop.add(sn, b + 3, 0.55f);
        loop.add(cl, b + 3, 0.5f, 0.15);
        for (int e = 0; e < 8; ++e)
            loop.add(e % 2 ? hc : ho, b + e * 0.5, e % 2 ? 0.16f : 0.1f, 0.35);
        // Bass: driving eighths on the root, an octave jump at the end of each bar.
        const double root = INTRO_ROOTS[bar / 2] - 12;
        for (int e = 0; e < 8; ++e)
            loop.add(bass(midi(e == 7 ? root + 12 : root), loop.beats(0.42)), b + e * 0.5, 0.55f);
    }
    // Tom fill into the top of the loop, and the crash it lands on.
    for (int s = 0; s < 8; ++s)
        loop.add(tom(150 - s * 10), 7 * 4 + 2 + s * 0.25, 0.6f, (s - 3.5) * 0.12);
    loop.add(cr, 0, 0.35f, 0.2);
    loop.add(crowdBed(loop.at(INTRO_BARS * 4.0)), 0, 0.05f);
    return loop.finish(0.16, 0.55f);
}

Audio introMelody() {
    Loop loop(INTRO_BPM, INTRO_BARS);
    const std::initializer_list<double> chords[4] = {{57, 60, 64}, {53, 57, 60}, {55, 60, 64}, {55, 59, 62}};
    for (int c = 0; c < 4; ++c) {
        loop.add(pad(chords[c], loop.beats(8) - 0.1, 0.006), c * 8.0, 0.5f, -0.5);
        loop.add(pad(chords[c], loop.beats(8) - 0.1, 0.009), c * 8.0, 0.5f, 0.5);
    }
    // The tune: a terrace chant shape, climbing through the four chords and back to the top.
    const Note tune[] = {
        {0, 1, 76},     {1, 1, 76},      {2, 0.5, 74},    {2.5, 0.5, 72}, {3, 1, 74},      {4, 1.5, 76},
        {5.5, 0.5, 72}, {6, 2, 69},      {8, 1, 77},      {9, 1, 77},     {10, 0.5, 76},   {10.5, 0.5, 74},
        {11, 1, 76},    {12, 1.5, 77},   {13.5, 0.5, 76}, {14, 2, 72},    {16, 1, 79},     {17, 1, 79},
        {18, 0.5, 77},  {18.5, 0.5, 76}, {19, 1, 77},     {20, 1.5, 79},  {21.5, 0.5, 76}, {22, 2, 72},
        {24, 1, 74},    {25, 0.5, 76},   {25.5, 0.5, 77}, {26, 1, 79},    {27, 1, 83},     {28, 1, 83},
        {29, 1, 81},    {30, 2, 79},
    };
    for (const Note& n : tune)
        loop.add(lead(midi(n.note), loop.beats(n.len) * 0.92), n.beat, 0.32f, 0.05);
    // Bright plucked eighths on the chord tones, an octave up, bouncing between the sides.
    for (int e = 0; e < INTRO_BARS * 8; ++e) {
        const auto& ch = chords[e / 16];
        const double note = *(ch.begin() + (e % 3)) + 12;
        loop.add(pluck(midi(note), loop.beats(0.4)), e * 0.5, 0.12f, e % 2 ? 0.6 : -0.6);
    }
    return loop.finish(0.22, 0.42f);
}

Audio stageLoop() {
    // 128 bpm, eight bars of E minor (Em, C, G, D): fifteen seconds of pressure.
    Loop loop(128, 8);
    const double roots[4] = {40, 36, 43, 38};
    const int thirds[4] = {3, 4, 4, 4};
    const Buffer k = kick(), cl = clap(13), hc = hat(14, 0.02), ho = hat(15, 0.1);
    for (int bar = 0; bar < 8; ++bar) {
        const double b = bar * 4.0;
        const double root = roots[bar / 2];
        for (int beat = 0; beat < 4; ++beat) {
            loop.add(k, b + beat, 0.95f);
            if (beat % 2) loop.add(cl, b + beat, 0.55f);
            loop.add(ho, b + beat + 0.5, 0.14f, 0.3);
            for (int s = 0; s < 4; ++s)
                loop.add(hc, b + beat + s * 0.25, s % 2 ? 0.08f : 0.05f, -0.3);
            // Off-beat bass, pumping against the kick.
            loop.add(bass(midi(root - 12), loop.beats(0.4)), b + beat + 0.5, 0.6f);
        }
        // Sixteenth arpeggio over the chord.
        const double arp[8] = {0, 7, 12, double(thirds[bar / 2]), 12, 7, 19, double(thirds[bar / 2]) + 12};
        for (int s = 0; s < 16; ++s)
            loop.add(pluck(midi(root + 24 + arp[s % 8]), loop.beats(0.22)), b + s * 0.25, 0.16f,
                     s % 2 ? 0.5 : -0.5);
    }
    // A riser across the last bar that lands on the loop's first beat.
    Buffer riser(loop.at(4), 0.f);
    Noise n(16);
    Biquad bp = Biquad::bandpass(600, 1.5);
    for (size_t i = 0; i < riser.size(); ++i) {
        const double x = double(i) / riser.size();
        if (i % 32 == 0) bp.retune(Biquad::bandpass(600 + 5000 * x * x, 1.5));
        riser[i] = static_cast<float>(bp.run(n.white()) * x * x);
    }
    loop.add(riser, 28, 0.35f);
    loop.add(crash(), 0, 0.3f, -0.2);
    return loop.finish(0.14, 0.85f);
}

} // namespace

void addMusic(Catalog& c) {
    c.sounds.push_back({"sounds/background.mp3", stageLoop});
    c.sounds.push_back({"sounds/intro1.mp3", introBed});
    c.sounds.push_back({"sounds/intro2.mp3", introMelody});
}
