// The sound effects of play: flipper, the bumpers by score value, three goal celebrations, the
// drain, a new ball and the referee's whistles. Mono, short, each one drawn by its own recipe.
#include "Catalog.h"
#include "Synth.h"

#include <cmath>
#include <string>
#include <utility>

namespace {

double t(size_t i) {
    return double(i) / RATE;
}

// Every effect ends the same way: brought to its peak, the silent tail cut, a short fade, one channel.
Audio finished(Buffer out, float peak, double fadeSeconds) {
    normalise(out, peak);
    trimTail(out, 0.004f);
    fadeOut(out, fadeSeconds);
    return mono(std::move(out));
}

// A sine whose frequency glides along f(t); returns the buffer for secs seconds.
template <typename Freq, typename Env> Buffer sweep(double secs, Freq f, Env env) {
    Buffer b(samplesFor(secs));
    double phase = 0;
    for (size_t i = 0; i < b.size(); ++i) {
        phase += f(t(i)) / RATE;
        b[i] = static_cast<float>(sine(phase) * env(t(i)));
    }
    return b;
}

Buffer noiseBurst(double secs, uint64_t seed, Biquad filter, double attack, double tau) {
    Noise n(seed);
    Buffer b(samplesFor(secs));
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<float>(filter.run(n.white()) * expDecay(t(i), attack, tau));
    return b;
}

// A struck bell by two-operator FM: bright at the hit, mellowing as it rings.
Buffer bell(double freq, double secs, double tau, double ratio, double index) {
    Buffer b(samplesFor(secs));
    for (size_t i = 0; i < b.size(); ++i) {
        const double x = t(i), env = expDecay(x, 0.002, tau);
        const double mod = index * env * std::sin(2 * M_PI * freq * ratio * x);
        b[i] = static_cast<float>(env * std::sin(2 * M_PI * freq * x + mod));
    }
    return b;
}

Audio flipper() {
    // Solenoid click, the bat's thwack, and the softer click of it settling.
    Buffer out = sweep(
        0.24, [](double x) { return 60 + 150 * std::exp(-x / 0.02); },
        [](double x) { return 0.9 * expDecay(x, 0.001, 0.035); });
    mixInto(out, noiseBurst(0.02, 1, Biquad::highpass(3000, 0.7), 0.0005, 0.002), 0, 0.7f);
    mixInto(out, noiseBurst(0.08, 2, Biquad::bandpass(900, 2), 0.001, 0.02), 0, 0.5f);
    mixInto(out, noiseBurst(0.02, 3, Biquad::highpass(2500, 0.7), 0.0005, 0.002), samplesFor(0.055), 0.25f);
    normalise(out, 0.9f);
    return mono(out);
}

// Higher values ring higher, longer and with more notes, so a good hit sounds like one.
Audio bumper(int value) {
    struct Voice {
        double freq, tau;
        int notes;
    };
    const Voice v = value == 10    ? Voice{659, 0.10, 1}
                    : value == 20  ? Voice{784, 0.13, 1}
                    : value == 50  ? Voice{988, 0.16, 2}
                    : value == 100 ? Voice{1175, 0.2, 3}
                                   : Voice{1397, 0.24, 4};
    Buffer out = sweep(
        0.06, [](double x) { return 110 + 300 * std::exp(-x / 0.008); },
        [](double x) { return 0.8 * expDecay(x, 0.0005, 0.018); });
    const double steps[4] = {1.0, 1.2599, 1.4983, 2.0}; // root, third, fifth, octave
    for (int n = 0; n < v.notes; ++n)
        mixInto(out, bell(v.freq * steps[n], 0.2 + v.tau * 5, v.tau * (n == v.notes - 1 ? 1.6 : 1), 1.4, 2.2),
                samplesFor(0.055 * n), 0.55f);
    if (value >= 200) { // sparkle on the top value
        Buffer sparkle = noiseBurst(0.5, 9, Biquad::bandpass(7000, 3), 0.05, 0.12);
        mixInto(out, sparkle, samplesFor(0.12), 0.35f);
    }
    reverb(out, 0.18, 0.6, 0.4);
    return finished(std::move(out), 0.9f, 0.05);
}

// Thousands of voices: noise through a few wandering formants, swelling and fading.
Buffer crowd(double secs, uint64_t seed, double swell, double hold) {
    Noise n(seed);
    Buffer out(samplesFor(secs), 0.f);
    const double formants[5] = {380, 620, 900, 1300, 2100};
    for (int k = 0; k < 5; ++k) {
        Biquad f = Biquad::bandpass(formants[k], 1.2);
        OnePole wobble;
        wobble.lowpass(3);
        Noise slow(seed * 31 + k);
        for (size_t i = 0; i < out.size(); ++i) {
            const double x = t(i);
            const double env = x < swell          ? x / swell
                               : x < swell + hold ? 1
                                                  : std::exp(-(x - swell - hold) / 0.6);
            const double mod = 0.75 + 0.5 * wobble.low(slow.white() * 3);
            out[i] += static_cast<float>(f.run(n.white()) * env * mod * (k < 2 ? 1.0 : 0.6));
        }
    }
    return out;
}

Buffer whistleBlast(double secs, double pitch, uint64_t seed) {
    // A pea whistle: a high tone that the pea rattles at about 30 Hz, with breath around it.
    Buffer b(samplesFor(secs));
    Noise n(seed);
    Biquad breath = Biquad::bandpass(pitch, 4);
    double phase = 0;
    for (size_t i = 0; i < b.size(); ++i) {
        const double x = t(i);
        const double trill = std::sin(2 * M_PI * 31 * x);
        const double f = pitch * (1 + 0.02 * std::exp(-x / 0.04)) + 70 * trill;
        phase += f / RATE;
        const double env = adsr(x, 0.02, 0.05, 0.85, 0.06, secs - 0.07);
        const double tone = sine(phase) + 0.25 * sine(2 * phase);
        b[i] = static_cast<float>(env * ((0.75 + 0.25 * trill) * tone * 0.8 + breath.run(n.white()) * 1.5));
    }
    return b;
}

Audio startWhistle() {
    Buffer out = whistleBlast(0.85, 2950, 11);
    reverb(out, 0.3, 1.2, 0.3);
    return finished(std::move(out), 0.85f, 0.2);
}

Audio endWhistle() {
    // Full time: two short blasts and a long one.
    Buffer out(samplesFor(2.2), 0.f);
    mixInto(out, whistleBlast(0.32, 2950, 12), 0, 1);
    mixInto(out, whistleBlast(0.32, 2950, 13), samplesFor(0.45), 1);
    mixInto(out, whistleBlast(1.1, 2900, 14), samplesFor(0.9), 1);
    reverb(out, 0.3, 1.2, 0.3);
    return finished(std::move(out), 0.85f, 0.3);
}

Audio airHornGoal() {
    // Stadium air horn on a major chord over a roaring crowd.
    const double secs = 2.6;
    Buffer horn(samplesFor(secs), 0.f);
    const double chord[3] = {220, 277.2, 329.6};
    for (int v = 0; v < 3; ++v)
        for (int d = -1; d <= 1; d += 2) {
            double phase = 0;
            Biquad lp = Biquad::lowpass(2400, 0.8);
            for (size_t i = 0; i < horn.size(); ++i) {
                const double x = t(i),
                             f = chord[v] * (1 + d * 0.004) * (1 + 0.006 * std::sin(2 * M_PI * 5.5 * x));
                phase += f / RATE;
                const double env = adsr(x, 0.03, 0.1, 0.85, 0.35, 1.35);
                horn[i] += static_cast<float>(lp.run(saw(phase, f / RATE)) * env * 0.3);
            }
        }
    Buffer out = crowd(secs, 21, 0.35, 1.2);
    normalise(out, 0.6f);
    mixInto(out, horn, 0, 0.8f);
    reverb(out, 0.28, 1.3, 0.35);
    return finished(std::move(out), 0.9f, 0.5);
}

Audio crowdGoal() {
    // The crowd erupts: roar, fans' finger whistles and clapping.
    const double secs = 2.8;
    Buffer out = crowd(secs, 33, 0.18, 1.4);
    normalise(out, 0.75f);
    // The ball meets the net before the crowd rises, so the sound lands on the goal itself.
    mixInto(out,
            sweep(
                0.12, [](double x) { return 90 + 120 * std::exp(-x / 0.015); },
                [](double x) { return expDecay(x, 0.001, 0.03); }),
            0, 0.6f);
    Noise n(34);
    for (int w = 0; w < 3; ++w) {
        const double start = 0.25 + w * 0.45, base = 2200 + 500 * w;
        Buffer whistle = sweep(
            0.6, [&](double x) { return base + 600 * std::sin(M_PI * x / 0.6); },
            [](double x) { return adsr(x, 0.04, 0.1, 0.8, 0.1, 0.45); });
        mixInto(out, whistle, samplesFor(start), 0.22f);
    }
    for (int c = 0; c < 40; ++c) { // claps scattered through the cheer
        const double at = 0.3 + (c / 40.0) * 2.0 + 0.05 * n.white();
        mixInto(out, noiseBurst(0.06, 40 + c, Biquad::bandpass(1400, 1.5), 0.001, 0.012), samplesFor(at),
                0.35f);
    }
    reverb(out, 0.3, 1.4, 0.3);
    return finished(std::move(out), 0.9f, 0.6);
}

Audio fanfareGoal() {
    // Brass fanfare, G C E G, with a cymbal on the last note.
    Buffer out(samplesFor(2.3), 0.f);
    struct Note {
        double at, len, freq;
    };
    const Note notes[] = {{0, 0.11, 392}, {0.12, 0.11, 523.3}, {0.24, 0.11, 659.3}, {0.36, 1.1, 784}};
    for (const Note& note : notes)
        for (double detune : {0.997, 1.003, 0.5}) {
            Buffer v(samplesFor(note.len + 0.4));
            double phase = 0;
            Biquad lp = Biquad::lowpass(800, 0.9);
            for (size_t i = 0; i < v.size(); ++i) {
                const double x = t(i), f = note.freq * detune;
                phase += f / RATE;
                // The filter opens as the player blows harder: a brassy attack.
                if (i % 64 == 0)
                    lp.retune(
                        Biquad::lowpass(900 + 2600 * std::min(1.0, x / 0.06) * std::exp(-x / 1.5), 0.9));
                v[i] = static_cast<float>(lp.run(saw(phase, f / RATE)) *
                                          adsr(x, 0.015, 0.08, 0.8, 0.25, note.len));
            }
            mixInto(out, v, samplesFor(note.at), detune == 0.5 ? 0.2f : 0.3f);
        }
    mixInto(out, noiseBurst(1.8, 51, Biquad::highpass(5000, 0.7), 0.002, 0.6), samplesFor(0.36), 0.35f);
    Buffer timpani = sweep(
        0.8, [](double) { return 98.0; }, [](double x) { return expDecay(x, 0.002, 0.25); });
    mixInto(out, timpani, samplesFor(0.36), 0.6f);
    reverb(out, 0.25, 1.2, 0.35);
    return finished(std::move(out), 0.9f, 0.4);
}

Audio drain() {
    // A sad trombone slide down with two wah dips, and the ball landing in the drain.
    const double secs = 0.95;
    Buffer out(samplesFor(secs), 0.f);
    double phase = 0;
    Biquad lp = Biquad::lowpass(1200, 1.2);
    for (size_t i = 0; i < samplesFor(0.75); ++i) {
        const double x = t(i), f = 392 * std::pow(0.5, x / 0.7) * (1 + 0.01 * std::sin(2 * M_PI * 6 * x));
        phase += f / RATE;
        const double wah = 0.6 + 0.4 * std::cos(2 * M_PI * x / 0.3);
        if (i % 64 == 0) lp.retune(Biquad::lowpass(500 + 1400 * wah, 1.5));
        out[i] = static_cast<float>(lp.run(saw(phase, f / RATE)) * adsr(x, 0.02, 0.1, 0.8, 0.12, 0.6) * 0.6);
    }
    Buffer thud = sweep(
        0.25, [](double x) { return 55 + 60 * std::exp(-x / 0.03); },
        [](double x) { return expDecay(x, 0.001, 0.08); });
    mixInto(out, thud, samplesFor(0.68), 0.9f);
    return finished(std::move(out), 0.9f, 0.05);
}

Audio newBall() {
    // The ball is served: a whoosh that rises into a bright ping.
    const double secs = 0.7;
    Noise n(61);
    Buffer out(samplesFor(secs), 0.f);
    // The sweep's filter moves with time, so it is run in short blocks.
    Biquad bp = Biquad::bandpass(500, 2);
    for (size_t i = 0; i < samplesFor(0.35); ++i) {
        const double x = t(i);
        if (i % 32 == 0) bp.retune(Biquad::bandpass(500 + 3000 * x / 0.35, 2));
        out[i] = static_cast<float>(bp.run(n.white()) * std::sin(M_PI * x / 0.35) * 1.4);
    }
    mixInto(out,
            sweep(
                0.3, [](double x) { return 600 + 700 * x / 0.3; },
                [](double x) { return 0.3 * adsr(x, 0.05, 0.1, 0.6, 0.05, 0.25); }),
            0, 1);
    mixInto(out, bell(1568, 0.4, 0.1, 2.0, 1.5), samplesFor(0.3), 0.6f);
    mixInto(out, bell(2093, 0.35, 0.09, 2.0, 1.2), samplesFor(0.36), 0.45f);
    reverb(out, 0.2, 0.7, 0.4);
    return finished(std::move(out), 0.85f, 0.05);
}

} // namespace

void addEffects(Catalog& c) {
    c.sounds.push_back({"sounds/flipperSound.mp3", flipper});
    for (int v : {10, 20, 50, 100, 200})
        c.sounds.push_back({"sounds/bumper" + std::to_string(v) + ".mp3", [v] { return bumper(v); }});
    c.sounds.push_back({"sounds/goal.mp3", airHornGoal});
    c.sounds.push_back({"sounds/goal2.mp3", crowdGoal});
    c.sounds.push_back({"sounds/goal3.mp3", fanfareGoal});
    c.sounds.push_back({"sounds/hold.mp3", drain});
    c.sounds.push_back({"sounds/newball.mp3", newBall});
    c.sounds.push_back({"sounds/starttime.mp3", startWhistle});
    c.sounds.push_back({"sounds/endtime.mp3", endWhistle});
}
