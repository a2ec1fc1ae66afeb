// lumo-wav-compare: what the host tests need to judge a host's audio files.
//   lumo-wav-compare A.wav                 peak and level of A, and whether every sample is finite
//   lumo-wav-compare A.wav B.wav [--skip N] [--length N] [--max-diff-dbfs X]
//                                          B against A: lengths, largest difference (dBFS) and
//                                          level difference (dB), over the whole and the first second
// Exits 1 when a file cannot be read, a sample is not finite, the lengths differ (unless --length
// gives how many samples to compare), or the largest difference exceeds --max-diff-dbfs.

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace
{

std::unique_ptr<juce::AudioBuffer<float>> readAll (const juce::String& path, double& sampleRate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File::getCurrentWorkingDirectory().getChildFile (path)));

    if (reader == nullptr)
        return nullptr;

    auto audio = std::make_unique<juce::AudioBuffer<float>> (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    reader->read (audio.get(), 0, audio->getNumSamples(), 0, true, true);
    sampleRate = reader->sampleRate;
    return audio;
}

double toDb (double amplitude) { return amplitude > 0.0 ? 20.0 * std::log10 (amplitude) : -400.0; }

bool allFinite (const juce::AudioBuffer<float>& audio)
{
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (! std::isfinite (audio.getSample (c, i)))
                return false;
    return true;
}

double rms (const juce::AudioBuffer<float>& audio, int start, int count)
{
    double sum = 0.0;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = start; i < start + count; ++i)
            sum += static_cast<double> (audio.getSample (c, i)) * audio.getSample (c, i);
    return std::sqrt (sum / std::max (1, count * audio.getNumChannels()));
}

struct Difference
{
    double maxDiff = 0.0, levelDb = 0.0;
};

Difference compare (const juce::AudioBuffer<float>& a, int aStart, const juce::AudioBuffer<float>& b, int bStart, int count)
{
    Difference d;
    for (int c = 0; c < std::min (a.getNumChannels(), b.getNumChannels()); ++c)
        for (int i = 0; i < count; ++i)
            d.maxDiff = std::max (d.maxDiff, std::abs (static_cast<double> (a.getSample (c, aStart + i)) - b.getSample (c, bStart + i)));
    d.levelDb = toDb (rms (b, bStart, count)) - toDb (rms (a, aStart, count));
    return d;
}

} // namespace

int main (int argc, char** argv)
{
    juce::StringArray files;
    int skip = 0, length = -1;
    double maxDiffDbfs = 1000.0;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if ((arg == "--skip" || arg == "--length" || arg == "--max-diff-dbfs") && i + 1 < argc)
        {
            const juce::String value (argv[++i]);
            if (arg == "--skip") skip = value.getIntValue();
            else if (arg == "--length") length = value.getIntValue();
            else maxDiffDbfs = value.getDoubleValue();
        }
        else
            files.add (arg);
    }

    if (files.isEmpty() || files.size() > 2)
    {
        std::fprintf (stderr, "usage: lumo-wav-compare A.wav [B.wav] [--skip N] [--length N] [--max-diff-dbfs X]\n");
        return 2;
    }

    double rateA = 0.0, rateB = 0.0;
    const auto a = readAll (files[0], rateA);
    if (a == nullptr || ! allFinite (*a))
    {
        std::fprintf (stderr, "%s: unreadable or not finite\n", files[0].toRawUTF8());
        return 1;
    }

    if (files.size() == 1)
    {
        std::printf ("samples %d peak %.2f dBFS rms %.2f dBFS\n", a->getNumSamples(),
                     toDb (a->getMagnitude (0, a->getNumSamples())), toDb (rms (*a, 0, a->getNumSamples())));
        return 0;
    }

    const auto b = readAll (files[1], rateB);
    if (b == nullptr || ! allFinite (*b))
    {
        std::fprintf (stderr, "%s: unreadable or not finite\n", files[1].toRawUTF8());
        return 1;
    }

    const int count = length >= 0 ? length : a->getNumSamples() - skip;
    const bool lengthsOk = length >= 0 ? (skip + count <= a->getNumSamples() && count <= b->getNumSamples())
                                       : a->getNumSamples() - skip == b->getNumSamples();
    std::printf ("samples %d %d\n", a->getNumSamples(), b->getNumSamples());
    if (! lengthsOk || count <= 0)
    {
        std::fprintf (stderr, "lengths differ\n");
        return 1;
    }

    const auto whole = compare (*a, skip, *b, 0, count);
    const auto first = compare (*a, skip, *b, 0, std::min (count, static_cast<int> (rateA)));
    std::printf ("whole: max difference %.2f dBFS, level %+.3f dB\n", toDb (whole.maxDiff), whole.levelDb);
    std::printf ("first second: max difference %.2f dBFS, level %+.3f dB\n", toDb (first.maxDiff), first.levelDb);
    return toDb (whole.maxDiff) <= maxDiffDbfs ? 0 : 1;
}
