#pragma once

#include "GainComputer.h"

#include <array>
#include <cstdint>

namespace lumo
{

/** The gain computer one sample at a time: the definition of what GainComputer computes in runs.

    Each sample, from the two detectors' peaks (the delayed and the look-ahead signal, driven
    and high-passed):
    - main detector: the peak envelope (instant rise, 10 ms release) and its level in dB; a
      jump of more than onsetJumpDb over the smoothed level, outside the hold-off of the last
      onset, is a note onset: the previous note's reduction is held and decays while the new
      note's builds from zero inside the onset window; otherwise the reduction follows the
      4:1 target with the note tracker's attack and release;
    - look-ahead detector: the same envelope and onset rule, and a window after each attack
      (or each peak rising lookAheadMarginDb over the loudest 1 ms block of the ring of recent
      ones) inside which its reduction rises with the fast look-ahead attack;
    - the result is the larger of the two reductions.

    The constants, the timing and the level and reduction laws are GainComputer's.
    Audio thread only; no allocation.
*/
class PerSampleGainComputer
{
public:
    void prepare (double sampleRate) noexcept { timing = GainComputer::timingFor (sampleRate); }

    /** Clears the detector state; the note-onset counter keeps counting. */
    void reset() noexcept;

    /** One sample. `n` is the engine's sample counter; `attack` and `release` are the note
        tracker's one-pole coefficients. Returns the gain reduction in dB, 0 to 35. */
    double step (double peakD, double peakL, std::int64_t n, double attack, double release) noexcept;

    /** Main onsets counted since construction; wraps as a 32-bit integer. */
    std::int32_t noteCount() const noexcept { return static_cast<std::int32_t> (detectors.onsetCount); }

private:
    static constexpr double levelFloorDb = GainComputer::levelFloorDb;
    static constexpr double onsetJumpDb = GainComputer::onsetJumpDb;
    static constexpr double lookAheadMarginDb = GainComputer::lookAheadMarginDb;
    static constexpr double emptyRingDb = GainComputer::emptyRingDb;

    GainComputer::Timing timing;

    PeakEnvelopes envelopes;
    GainComputer::DetectorState detectors;

    // Maxima of the look-ahead peak's level (dB) over successive blocks of ringBlockLength
    // samples.
    std::array<double, GainComputer::ringCapacity> ring {};
    double blockMaximum = emptyRingDb;
    double ringMaximum = emptyRingDb;
    int blockCount = 0;
    int ringIndex = 0;
};

} // namespace lumo
