// lumo-wav-compare: what the host tests need to judge a host's audio files.
//   lumo-wav-compare A.wav                 peak and level of A, and whether every sample is finite
//   lumo-wav-compare A.wav B.wav [--skip N] [--length N] [--max-diff-dbfs X] [--max-level-db X]
//                                          B against A: lengths, largest difference (dBFS) and
//                                          level difference (dB), over the whole and the first second
//   lumo-wav-compare --join L.wav R.wav OUT.wav [--lead-in N]
//                                          two mono files as one stereo 32-bit float file, after N
//                                          samples of silence (a host's bounced region, for the renderer)
//   lumo-wav-compare --seed-of STATE.txt   the noise seed in a state as a host saves it: a VST3 chunk
//                                          (base64) or JUCE's LV2 state string
//   lumo-wav-compare --lv2-state-string STATE.bin
//                                          a binary state (as lumo-render --state reads it) as JUCE's
//                                          LV2 wrapper stores it in a host's state: its own base64 form
// Exits 1 when a file cannot be read, a sample is not finite, the lengths differ (unless --length
// gives how many samples to compare), the largest difference exceeds --max-diff-dbfs, or a level
// difference (whole or first second) exceeds --max-level-db.

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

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

int join (const juce::String& left, const juce::String& right, const juce::String& out, int leadIn)
{
    double rateL = 0.0, rateR = 0.0;
    const auto l = readAll (left, rateL);
    const auto r = readAll (right, rateR);

    if (l == nullptr || r == nullptr || l->getNumSamples() != r->getNumSamples() || rateL != rateR)
    {
        std::fprintf (stderr, "cannot join %s and %s\n", left.toRawUTF8(), right.toRawUTF8());
        return 1;
    }

    juce::AudioBuffer<float> stereo (2, leadIn + l->getNumSamples());
    stereo.clear();
    stereo.copyFrom (0, leadIn, *l, 0, 0, l->getNumSamples());
    stereo.copyFrom (1, leadIn, *r, 0, 0, r->getNumSamples());

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (out);
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rateL, 2, 32, {}, 0));

    if (writer == nullptr)
        return 1;

    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer (stereo, 0, stereo.getNumSamples()) ? 0 : 1;
}

int printSeed (const juce::String& path)
{
    const auto text = juce::File::getCurrentWorkingDirectory().getChildFile (path).loadFileAsString().trim();
    juce::MemoryBlock bytes;

    // JUCE's LV2 state string is its own base64 form ("size.chars"); a VST3 chunk is plain base64.
    if (! (text.upToFirstOccurrenceOf (".", false, false).containsOnly ("0123456789") && bytes.fromBase64Encoding (text)))
    {
        juce::MemoryOutputStream decoded (bytes, false);
        if (! juce::Base64::convertFromBase64 (decoded, text))
            return 1;
    }

    // The state's XML sits among binary headers, so it is searched for as bytes.
    const std::string decoded (static_cast<const char*> (bytes.getData()), bytes.getSize());
    const std::string key = "noiseSeed=\"";
    const auto at = decoded.find (key);
    const juce::String seed (at == std::string::npos ? std::string() : decoded.substr (at + key.size(), decoded.find ('"', at + key.size()) - at - key.size()));

    if (seed.isEmpty() || ! seed.containsOnly ("0123456789"))
        return 1;

    std::printf ("%s\n", seed.toRawUTF8());
    return 0;
}

int printLv2StateString (const juce::String& path)
{
    juce::MemoryBlock bytes;

    if (! juce::File::getCurrentWorkingDirectory().getChildFile (path).loadFileAsData (bytes) || bytes.isEmpty())
        return 1;

    std::printf ("%s\n", bytes.toBase64Encoding().toRawUTF8());
    return 0;
}

} // namespace

int main (int argc, char** argv)
{
    const juce::String mode (argc > 1 ? argv[1] : "");

    if (mode == "--join" && (argc == 5 || (argc == 7 && juce::String (argv[5]) == "--lead-in")))
        return join (argv[2], argv[3], argv[4], argc == 7 ? juce::String (argv[6]).getIntValue() : 0);

    if (mode == "--seed-of" && argc == 3)
        return printSeed (argv[2]);

    if (mode == "--lv2-state-string" && argc == 3)
        return printLv2StateString (argv[2]);

    juce::StringArray files;
    int skip = 0, length = -1;
    double maxDiffDbfs = 1000.0, maxLevelDb = 1000.0;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if ((arg == "--skip" || arg == "--length" || arg == "--max-diff-dbfs" || arg == "--max-level-db") && i + 1 < argc)
        {
            const juce::String value (argv[++i]);
            if (arg == "--skip") skip = value.getIntValue();
            else if (arg == "--length") length = value.getIntValue();
            else if (arg == "--max-level-db") maxLevelDb = value.getDoubleValue();
            else maxDiffDbfs = value.getDoubleValue();
        }
        else
            files.add (arg);
    }

    if (files.isEmpty() || files.size() > 2)
    {
        std::fprintf (stderr, "Usage: lumo-wav-compare A.wav [B.wav] [--skip N] [--length N] [--max-diff-dbfs X] [--max-level-db X]\n");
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
    const bool levelsOk = std::abs (whole.levelDb) <= maxLevelDb && std::abs (first.levelDb) <= maxLevelDb;
    return toDb (whole.maxDiff) <= maxDiffDbfs && levelsOk ? 0 : 1;
}
