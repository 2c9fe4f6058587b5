/*
 * Generates and processes sound as float samples at RATE. Oscillators and envelopes are pure
 * functions of phase or time, so the caller advances those, while filters carry state from sample
 * to sample. The buffer functions work in place on whole buffers, and both reverbs share one room
 * simulation. Finished buffers are wrapped as mono or interleaved stereo audio.
 */
#include "Synth.h"

#include <algorithm>
#include <cmath>

namespace {
double frac(double x) {
    // Using floor also wraps negative phases upwards: -0.25 becomes 0.75.
    return x - std::floor(x);
}

// PolyBLEP: rounds off the jump of a saw or square so high notes do not alias into hiss.
double blep(double t, double dt) {
    // Only the samples within dt of the wrap are corrected. At t = 0 the result is -1, which turns
    // the saw's plain -1 into 0, the middle of its jump.
    if (t < dt) {
        t /= dt;
        return t + t - t * t - 1;
    }
    if (t > 1 - dt) {
        t = (t - 1) / dt;
        return t * t + t + t + 1;
    }
    return 0;
}
} // namespace

float sine(double phase) {
    return static_cast<float>(std::sin(2 * M_PI * phase));
}

float saw(double phase, double dt) {
    double t = frac(phase);
    return static_cast<float>(2 * t - 1 - blep(t, dt));
}

float square(double phase, double dt) {
    double t = frac(phase);
    double v = t < 0.5 ? 1 : -1;
    // The square rises at phase 0 and falls at 0.5, so the second correction is shifted by half a
    // cycle and has the opposite sign.
    v += blep(t, dt);
    v -= blep(frac(t + 0.5), dt);
    return static_cast<float>(v);
}

float triangle(double phase) {
    // There is no edge correction because a triangle has corners but no jumps.
    double t = frac(phase);
    return static_cast<float>(t < 0.5 ? 4 * t - 1 : 3 - 4 * t);
}

double adsr(double t, double attack, double decay, double sustain, double release, double length) {
    if (t < 0) return 0;
    double v;
    // With a zero attack or decay its branch is never entered, so nothing is divided by zero.
    if (t < attack)
        v = t / attack;
    else if (t < attack + decay)
        v = 1 - (1 - sustain) * (t - attack) / decay;
    else
        v = sustain;
    // The release scales the running envelope, so a note that ends during its attack fades without
    // a step. With sustain 0.6, length 1 and release 0.5, the value at 1.25 s is 0.3.
    if (t > length) v *= std::max(0.0, 1 - (t - length) / release);
    return v;
}

double expDecay(double t, double attack, double tau) {
    if (t < 0) return 0;
    if (t < attack) return t / attack;
    return std::exp(-(t - attack) / tau);
}

void OnePole::setup(double cutoff) {
    a_ = static_cast<float>(1 - std::exp(-2 * M_PI * cutoff / RATE));
}

Biquad Biquad::lowpass(double freq, double q) {
    Biquad f;
    // Standard second-order design, with every coefficient divided by a0 so that run() needs no
    // division. freq should stay below RATE / 2 and q above zero; the other two designs share
    // these terms.
    double w = 2 * M_PI * freq / RATE, al = std::sin(w) / (2 * q), c = std::cos(w), a0 = 1 + al;
    f.b0_ = (1 - c) / 2 / a0;
    f.b1_ = (1 - c) / a0;
    f.b2_ = (1 - c) / 2 / a0;
    f.a1_ = -2 * c / a0;
    f.a2_ = (1 - al) / a0;
    return f;
}

Biquad Biquad::highpass(double freq, double q) {
    Biquad f;
    double w = 2 * M_PI * freq / RATE, al = std::sin(w) / (2 * q), c = std::cos(w), a0 = 1 + al;
    f.b0_ = (1 + c) / 2 / a0;
    f.b1_ = -(1 + c) / a0;
    f.b2_ = (1 + c) / 2 / a0;
    f.a1_ = -2 * c / a0;
    f.a2_ = (1 - al) / a0;
    return f;
}

Biquad Biquad::bandpass(double freq, double q) {
    Biquad f;
    double w = 2 * M_PI * freq / RATE, al = std::sin(w) / (2 * q), c = std::cos(w), a0 = 1 + al;
    // This form peaks at a gain of 1 at freq whatever the q, so a narrower band does not get
    // louder.
    f.b0_ = al / a0;
    f.b1_ = 0;
    f.b2_ = -al / a0;
    f.a1_ = -2 * c / a0;
    f.a2_ = (1 - al) / a0;
    return f;
}

float Biquad::run(float x) {
    // The state is past inputs and outputs, independent of the coefficients, which is why retune()
    // can swap those in mid-sound.
    double y = b0_ * x + b1_ * x1_ + b2_ * x2_ - a1_ * y1_ - a2_ * y2_;
    x2_ = x1_;
    x1_ = x;
    y2_ = y1_;
    y1_ = y;
    return static_cast<float>(y);
}

namespace {

// Four damped combs in parallel, two allpasses in series: the classic small-hall recipe.
Buffer room(const Buffer& in, double size, double damp) {
    // Delays in samples at size 1; 1557 is about 35 ms. The unequal lengths keep the echoes from
    // piling up on one beat.
    const int combs[4] = {1557, 1617, 1491, 1422};
    const int passes[2] = {556, 441};
    Buffer out(in.size(), 0.f);
    for (int len : combs) {
        // The extra sample keeps the line from being empty when size is very small.
        std::vector<float> line(static_cast<size_t>(len * size) + 1, 0.f);
        size_t pos = 0;
        float store = 0;
        const float feedback = 0.84f, d = static_cast<float>(damp);
        for (size_t i = 0; i < in.size(); ++i) {
            // Reading before writing makes the delay one full line. The low-pass in store dulls
            // each repeat further, and the factor 0.25 averages the four combs.
            float y = line[pos];
            store = y * (1 - d) + store * d;
            line[pos] = in[i] + store * feedback;
            out[i] += y * 0.25f;
            if (++pos == line.size()) pos = 0;
        }
    }
    for (int len : passes) {
        std::vector<float> line(static_cast<size_t>(len * size) + 1, 0.f);
        size_t pos = 0;
        for (float& x : out) {
            float b = line[pos];
            // The line must take the input before x is replaced by the output.
            line[pos] = x + b * 0.5f;
            x = b - x;
            if (++pos == line.size()) pos = 0;
        }
    }
    return out;
}

} // namespace

void reverb(Buffer& b, double wet, double size, double damp) {
    Buffer tail(b);
    // Silence is appended for the echoes to ring into, so b grows: size 1 adds 66150 samples.
    tail.resize(b.size() + samplesFor(1.5 * size), 0.f);
    Buffer r = room(tail, size, damp);
    b.resize(tail.size(), 0.f);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<float>(b[i] * (1 - wet * 0.5) + r[i] * wet);
}

void loopReverb(Buffer& b, double wet, double size, double damp) {
    // Two laps through the room; the second lap already carries the first lap's tail.
    Buffer twice(b);
    twice.insert(twice.end(), b.begin(), b.end());
    Buffer r = room(twice, size, damp);
    // Only the second lap is read and b keeps its length, so the loop's timing is unchanged.
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<float>(b[i] * (1 - wet * 0.5) + r[b.size() + i] * wet);
}

void mixInto(Buffer& dst, const Buffer& src, size_t at, float gain) {
    if (dst.size() < at + src.size()) dst.resize(at + src.size(), 0.f);
    for (size_t i = 0; i < src.size(); ++i)
        dst[at + i] += src[i] * gain;
}

void mixLooped(Buffer& dst, const Buffer& src, size_t at, float gain) {
    // Unlike mixInto this never grows dst, which must not be empty if src has samples. A longer
    // src wraps more than once.
    for (size_t i = 0; i < src.size(); ++i)
        dst[(at + i) % dst.size()] += src[i] * gain;
}

void normalise(Buffer& b, float peak) {
    float m = 0;
    for (float x : b)
        m = std::max(m, std::fabs(x));
    // A silent buffer stays as it is, which avoids dividing by zero.
    if (m > 0)
        for (float& x : b)
            x *= peak / m;
}

void fadeOut(Buffer& b, double seconds) {
    // A short buffer fades over its whole length. With n = 4 the gains are 1, 0.75, 0.5 and 0.25.
    const size_t n = std::min(b.size(), samplesFor(seconds));
    for (size_t i = 0; i < n; ++i)
        b[b.size() - n + i] *= static_cast<float>(1 - double(i) / n);
}

void trimTail(Buffer& b, float floor) {
    size_t end = b.size();
    while (end > 0 && std::fabs(b[end - 1]) < floor)
        --end;
    // Keeps up to 2205 samples after the last loud one; the min stops the resize from lengthening
    // the buffer.
    b.resize(std::min(b.size(), end + samplesFor(0.05)));
}

void saturate(Buffer& b, float drive) {
    // Dividing by this keeps full scale at 1, while quieter samples rise: with drive 2, 0.5
    // becomes about 0.79. drive must not be zero.
    const float norm = std::tanh(drive);
    for (float& x : b)
        x = std::tanh(x * drive) / norm;
}

Audio mono(Buffer b) {
    return {1, std::move(b)};
}

Audio stereo(const Buffer& left, const Buffer& right) {
    Audio a{2, {}};
    // The shorter channel is padded with silence to match the longer one.
    const size_t n = std::max(left.size(), right.size());
    a.samples.resize(n * 2, 0.f);
    for (size_t i = 0; i < n; ++i) {
        a.samples[2 * i] = i < left.size() ? left[i] : 0.f;
        a.samples[2 * i + 1] = i < right.size() ? right[i] : 0.f;
    }
    return a;
}
