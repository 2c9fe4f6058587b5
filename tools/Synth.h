#pragma once
// A small synthesiser for the game's effects and music: oscillators, noise, envelopes, filters and
// a room, all on float buffers at 44.1 kHz. Noise is seeded, so every build sounds the same.
#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr int RATE = 44100;

struct Audio {
    int channels = 1;
    std::vector<float> samples; // interleaved when stereo
    double seconds() const { return samples.size() / double(channels) / RATE; }
};

using Buffer = std::vector<float>;

inline size_t samplesFor(double seconds) {
    return static_cast<size_t>(seconds * RATE + 0.5);
}

class Noise {
  public:
    explicit Noise(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    float white() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<float>(static_cast<int64_t>(state_ >> 11) * (1.0 / 4503599627370496.0) - 1.0);
    }

  private:
    uint64_t state_;
};

// Oscillators take phase in cycles.
float sine(double phase);
// dt: cycles per sample (frequency / RATE), for the band-limiting of the edges.
float saw(double phase, double dt);
float square(double phase, double dt);
float triangle(double phase);

// Envelopes: value at time t (seconds).
double adsr(double t, double attack, double decay, double sustain, double release, double length);
double expDecay(double t, double attack, double tau);

// Simple filters that keep state across calls.
class OnePole {
  public:
    void lowpass(double cutoff) { setup(cutoff); }
    float low(float x) { return z_ += a_ * (x - z_); }
    float high(float x) { return x - low(x); }

  private:
    void setup(double cutoff);
    float a_ = 1, z_ = 0;
};

class Biquad {
  public:
    static Biquad lowpass(double freq, double q);
    static Biquad highpass(double freq, double q);
    static Biquad bandpass(double freq, double q);
    float run(float x);
    // Takes another filter's coefficients but keeps this one's state, for sweeps without clicks.
    void retune(const Biquad& o) { b0_ = o.b0_, b1_ = o.b1_, b2_ = o.b2_, a1_ = o.a1_, a2_ = o.a2_; }

  private:
    double b0_ = 1, b1_ = 0, b2_ = 0, a1_ = 0, a2_ = 0, x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
};

// A stadium-ish room: a few combs and allpasses. wet 0..1.
void reverb(Buffer& b, double wet, double size, double damp);
// The same room for a loop: the tail wraps around to the start so the seam is inaudible.
void loopReverb(Buffer& b, double wet, double size, double damp);

void mixInto(Buffer& dst, const Buffer& src, size_t at, float gain);
// Adds src into a loop buffer, wrapping what runs past the end back to its start.
void mixLooped(Buffer& dst, const Buffer& src, size_t at, float gain);
void normalise(Buffer& b, float peak);
void fadeOut(Buffer& b, double seconds);
// Cuts the silent end off (below floor), keeping a short tail to fade through.
void trimTail(Buffer& b, float floor);
// Soft clipper, so loud moments saturate rather than crack.
void saturate(Buffer& b, float drive);

Audio mono(Buffer b);
Audio stereo(const Buffer& left, const Buffer& right);
