/*
 * Synthesizes the demo audio by adding plucked notes into one mono buffer, which is then copied to
 * one or two channels. The riff is looped on a timeline kept in seconds, and each note draws one
 * loudness factor from a generator that restarts from the same state on every call. The order of
 * notes and draws therefore does not depend on the sample rate.
 */
#include "DemoBassLine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace lumo::demo
{

namespace
{
    struct Note
    {
        int midiNote;
        double beats;    // length
        double velocity; // 0..1
    };

    // A two-bar riff, played over and over with small changes of loudness.
    constexpr Note riff[] = {
        { 28, 0.5, 1.00 },
        { 28, 0.5, 0.55 },
        { 40, 0.5, 0.80 },
        { 28, 0.5, 0.50 },
        { 31, 0.5, 0.90 },
        { 33, 0.5, 0.60 },
        { 35, 1.0, 0.75 },
        { 33, 0.5, 1.00 },
        { 33, 0.5, 0.45 },
        { 45, 0.5, 0.85 },
        { 33, 0.5, 0.50 },
        { 31, 0.5, 0.70 },
        { 28, 0.5, 0.95 },
        { 26, 1.0, 0.65 },
    };

    constexpr double beatsPerMinute = 112.0;
    constexpr double twoPi = 6.283185307179586;

    // Equal temperament with note 69 at 440 Hz, so 28 gives about 41.2 Hz. Dividing by 12.0 keeps
    // the fraction that an integer division would drop.
    double midiToHz (int note) { return 440.0 * std::pow (2.0, (note - 69) / 12.0); }

    // Small deterministic generator for loudness variation.
    struct Lcg
    {
        std::uint32_t state = 0x2545F491u;
        double next()
        {
            // The arithmetic wraps modulo 2^32; the top 24 bits over 2^24 give a value from 0 up
            // to, but not including, 1.
            state = state * 1664525u + 1013904223u;
            return static_cast<double> (state >> 8) / 16777216.0;
        }
    };
} // namespace

std::vector<std::vector<float>> DemoBassLine::render (double sampleRate, int numChannels)
{
    numChannels = std::clamp (numChannels, 1, 2);
    const auto total = static_cast<std::size_t> (std::llround (lengthSeconds * sampleRate));
    std::vector<double> mono (total, 0.0);

    const double secondsPerBeat = 60.0 / beatsPerMinute;
    Lcg random;
    double start = 0.25; // a little silence before the first note
    std::size_t noteIndex = 0;

    // The longest note sounds for about 0.49 s (one beat of 0.536 s times 0.92), so stopping 0.5 s
    // early lets the last note finish.
    while (start < lengthSeconds - 0.5)
    {
        const Note& note = riff[noteIndex % std::size (riff)];
        const double length = note.beats * secondsPerBeat;
        // Decided by the note's start: one begun just before the boundary keeps its full level to
        // its end.
        const bool quietPart = start >= quietPartStartSeconds;
        const double level = 0.5 * note.velocity * (0.8 + 0.4 * random.next()) * (quietPart ? 0.316 : 1.0);
        const double hz = midiToHz (note.midiNote);

        const auto first = static_cast<std::size_t> (start * sampleRate);
        const auto count = static_cast<std::size_t> ((length * 0.92) * sampleRate);
        double phase = 0.0;
        double lowPassed = 0.0;

        for (std::size_t i = 0; i < count && first + i < total; ++i)
        {
            const double t = static_cast<double> (i) / sampleRate;
            // Pluck: fast attack, exponential decay, short release at the end of the note.
            const double attack = std::min (1.0, t / 0.004);
            const double decay = std::exp (-t / 0.45);
            // i stays below count, so the unsigned subtraction cannot wrap.
            const double release = std::min (1.0, (static_cast<double> (count - i) / sampleRate) / 0.02);
            const double envelope = attack * decay * release;

            // A few harmonics, brighter at the start of the note.
            const double brightness = 0.25 + 0.75 * std::exp (-t / 0.08);
            double v = std::sin (phase) + 0.5 * brightness * std::sin (2.0 * phase) + 0.25 * brightness * std::sin (3.0 * phase)
                       + 0.12 * brightness * std::sin (4.0 * phase);
            lowPassed += (v - lowPassed) * 0.5;
            mono[first + i] += level * envelope * lowPassed;
            phase += twoPi * hz / sampleRate;

            // Taking off a whole turn leaves the harmonics unbroken, since they use whole
            // multiples of phase. One subtraction is enough because a step is far below a turn:
            // 110 Hz at 8000 Hz moves 0.086.
            if (phase > twoPi)
                phase -= twoPi;
        }

        start += length;
        ++noteIndex;
    }

    std::vector<std::vector<float>> out (static_cast<std::size_t> (numChannels), std::vector<float> (total));

    for (std::size_t i = 0; i < total; ++i)
    {
        out[0][i] = static_cast<float> (mono[i]);

        if (numChannels > 1) // a touch of width: the right channel slightly quieter
            out[1][i] = static_cast<float> (mono[i] * 0.94);
    }

    return out;
}

} // namespace lumo::demo
