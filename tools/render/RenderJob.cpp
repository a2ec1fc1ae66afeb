#include "RenderJob.h"

#include "AtomicFileStream.h"
#include "SafeFiles.h"

#include "LumoProcessor.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace lumo::render
{
namespace
{
    // The processor's buffers hold at most this many samples per channel.
    constexpr std::int64_t maxInputSamples = std::numeric_limits<int>::max() / 2;

    // The part learner measures in blocks of this length and counts the seconds of signal behind
    // its level up to this cap; its seconds change only when one of its blocks ends.
    constexpr double learnerBlockSeconds = 0.05;
    constexpr double learnerSecondsCap = 10.0;

    // The loudness analysis (K-weighting, gating and 4x oversampled true peak) takes about four
    // times as long per sample as the processor; the progress bar weighs it so.
    constexpr int analysisUnitsPerSample = 4;

    int bitsFor (SampleFormat format)
    {
        switch (format)
        {
            case SampleFormat::int16: return 16;
            case SampleFormat::int24: return 24;
            case SampleFormat::float32: return 32;
        }
        return 24;
    }

    std::unique_ptr<juce::AudioFormat> formatForFile (const juce::File& file)
    {
        const auto extension = file.getFileExtension().toLowerCase();

        if (extension == ".wav")
            return std::make_unique<juce::WavAudioFormat>();
        if (extension == ".aif" || extension == ".aiff")
            return std::make_unique<juce::AiffAudioFormat>();
        if (extension == ".flac")
            return std::make_unique<juce::FlacAudioFormat>();
        return nullptr;
    }

    std::string pathOf (const juce::File& file) { return file.getFullPathName().toStdString(); }
    std::string quoted (const juce::File& file) { return lumo::tools::quoted (pathOf (file)); }

    /** The processor's block loop over `total` samples from `start`: input from `input` (silence
        past its end), output delivered to `sink` (position, block), which answers whether to go
        on. Gives the position where it stopped. */
    template <typename Sink>
    std::int64_t runBlocks (LumoProcessor& processor, const juce::AudioBuffer<float>& input, std::int64_t total,
                            int blockSize, bool bypass, juce::AudioBuffer<float>& scratch,
                            std::atomic<std::int64_t>* progress, Sink&& sink)
    {
        juce::MidiBuffer midi;
        const int numChannels = input.getNumChannels();
        const auto inputLength = static_cast<std::int64_t> (input.getNumSamples());

        for (std::int64_t position = 0; position < total; position += blockSize)
        {
            const int count = static_cast<int> (std::min<std::int64_t> (blockSize, total - position));
            const int fromInput = static_cast<int> (std::clamp<std::int64_t> (inputLength - position, 0, count));
            juce::AudioBuffer<float> block (scratch.getArrayOfWritePointers(), numChannels, count);

            for (int channel = 0; channel < numChannels; ++channel)
            {
                if (fromInput > 0)
                    block.copyFrom (channel, 0, input, channel, static_cast<int> (position), fromInput);
                if (fromInput < count)
                    block.clear (channel, fromInput, count - fromInput);
            }

            if (bypass)
                processor.processBlockBypassed (block, midi);
            else
                processor.processBlock (block, midi);

            if (progress != nullptr)
                progress->fetch_add (count, std::memory_order_relaxed);

            if (! sink (position, block))
                return position + count;
        }

        return total;
    }

    std::optional<double> median (std::vector<float>& values)
    {
        if (values.empty())
            return std::nullopt;

        const auto middle = values.begin() + static_cast<std::ptrdiff_t> (values.size() / 2);
        std::nth_element (values.begin(), middle, values.end());
        return static_cast<double> (*middle);
    }

    /** The saved state's noise seed, if it carries a valid one. */
    std::optional<std::uint64_t> seedInState (const juce::MemoryBlock& state)
    {
        const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), static_cast<int> (state.getSize()));
        if (xml == nullptr || ! xml->hasAttribute ("noiseSeed"))
            return std::nullopt;
        return LumoProcessor::parseNoiseSeed (xml->getStringAttribute ("noiseSeed"));
    }

    void setNoiseSeed (LumoProcessor& processor, std::uint64_t seed)
    {
        if (processor.getNoiseSeed() == seed)
            return;

        juce::MemoryBlock state;
        processor.getStateInformation (state);
        auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), static_cast<int> (state.getSize()));

        if (xml == nullptr)
            return;

        xml->setAttribute ("noiseSeed", juce::String (seed));
        juce::AudioProcessor::copyXmlToBinary (*xml, state);
        processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    }
} // namespace

std::int64_t workUnits (std::int64_t numSamples, const RenderSettings& settings)
{
    // Learning pass (at most the whole input), rendered pass, and the loudness analysis of input
    // and output. The flushed tail is at most 6 ms and is not counted.
    const std::int64_t learning = (settings.learn && ! settings.bypass) ? numSamples : 0;
    return learning + numSamples + 2 * analysisUnitsPerSample * numSamples;
}

std::int64_t countClippedSamples (const juce::AudioBuffer<float>& audio, double& peakDb)
{
    std::int64_t clipped = 0;
    float peak = 0.0f;

    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
    {
        const auto* samples = audio.getReadPointer (channel);

        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const auto magnitude = std::abs (samples[i]);
            peak = std::max (peak, magnitude);
            clipped += magnitude > 1.0f ? 1 : 0;
        }
    }

    peakDb = peak > 0.0f ? 20.0 * std::log10 (static_cast<double> (peak)) : -std::numeric_limits<double>::infinity();
    return clipped;
}

RenderResult renderAudio (const juce::AudioBuffer<float>& input, double sampleRate,
                          const RenderSettings& settings, std::atomic<std::int64_t>* progress)
{
    RenderResult result;
    auto& report = result.report;
    const int numChannels = input.getNumChannels();
    const int numSamples = input.getNumSamples();
    const int blockSize = std::max (1, settings.blockSize);
    const int learnerBlock = std::max (1, static_cast<int> (std::lround (learnerBlockSeconds * sampleRate)));

    LumoProcessor processor;

    const auto channelSet = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channelSet);
    layout.outputBuses.add (channelSet);
    processor.setBusesLayout (layout);

    std::optional<std::uint64_t> stateSeed;

    if (settings.state)
    {
        processor.setStateInformation (settings.state->getData(), static_cast<int> (settings.state->getSize()));
        stateSeed = seedInState (*settings.state);
    }

    setNoiseSeed (processor, settings.seed.value_or (stateSeed.value_or (defaultSeed)));

    if (settings.weight)
    {
        auto* weight = processor.getValueTreeState().getParameter ("weight");
        weight->setValueNotifyingHost (weight->convertTo0to1 (static_cast<float> (*settings.weight)));
    }

    const int preparedBlock = std::max (blockSize, learnerBlock);
    processor.setRateAndBufferSizeDetails (sampleRate, preparedBlock);
    processor.prepareToPlay (sampleRate, preparedBlock);

    juce::AudioBuffer<float> scratch (numChannels, preparedBlock);

    if (settings.learn && ! settings.bypass)
    {
        // What a host has after the first seconds of playback: the part as the learner holds it
        // when its seconds first reach their cap, or at the end of a shorter file. The pass runs
        // in the learner's own blocks, so that it stops exactly where the cap is reached whatever
        // the host block size.
        std::int64_t learned = 0;

        if (processor.getPartReport().seconds < learnerSecondsCap)
            learned = runBlocks (processor, input, numSamples, learnerBlock, false, scratch, progress,
                                 [&processor] (std::int64_t, const juce::AudioBuffer<float>&) { return processor.getPartReport().seconds < learnerSecondsCap; });

        if (progress != nullptr)
            progress->fetch_add (numSamples - learned, std::memory_order_relaxed);

        report.learnedSeconds = static_cast<double> (learned) / sampleRate;

        // A fresh start of the running state; the learned part level and match carry over.
        processor.prepareToPlay (sampleRate, preparedBlock);
    }

    const int latency = processor.getLatencySamples();
    const int offset = settings.raw ? 0 : latency;
    const auto notesBefore = processor.meterNoteCount.load();
    const auto& engine = processor.getEngine();
    const double defaultPeriod = 0.02 * engine.sampleRate();
    const auto processedBefore = engine.samplesProcessed();
    const auto reductionBefore = engine.gainReductionSumDb();

    result.output.setSize (numChannels, numSamples);
    result.output.clear();

    std::vector<float> periods;
    periods.reserve (static_cast<std::size_t> (numSamples / blockSize + 2));
    float grMax = 0.0f;

    runBlocks (processor, input, static_cast<std::int64_t> (numSamples) + offset, blockSize, settings.bypass,
               scratch, progress,
               [&] (std::int64_t position, const juce::AudioBuffer<float>& block) {
                   // Output sample k of the block belongs at position + k - offset.
                   const auto first = std::max<std::int64_t> (position, offset);
                   const auto last = std::min<std::int64_t> (position + block.getNumSamples(), static_cast<std::int64_t> (numSamples) + offset);

                   for (int channel = 0; channel < numChannels && first < last; ++channel)
                       result.output.copyFrom (channel, static_cast<int> (first - offset), block, channel,
                                               static_cast<int> (first - position), static_cast<int> (last - first));

                   grMax = std::max (grMax, processor.meterGainReductionDb.load());

                   if (engine.periodSamples() < defaultPeriod || engine.periodSamples() > defaultPeriod)
                       periods.push_back (processor.meterPeriodMs.load());
                   return true;
               });

    processor.getStateInformation (result.state);

    const auto processed = engine.samplesProcessed() - processedBefore;

    report.sampleRate = sampleRate;
    report.numChannels = numChannels;
    report.numSamples = numSamples;
    report.latencySamples = latency;
    report.weight = static_cast<double> (processor.getWeightValue()->load());
    report.seed = processor.getNoiseSeed();
    report.in = measureLoudness (input, sampleRate, progress, analysisUnitsPerSample);
    report.out = measureLoudness (result.output, sampleRate, progress, analysisUnitsPerSample);
    report.grMaxDb = static_cast<double> (grMax);
    if (processed > 0)
        report.grMeanDb = (engine.gainReductionSumDb() - reductionBefore) / static_cast<double> (processed);
    report.notes = processor.meterNoteCount.load() - notesBefore;
    report.medianPeriodMs = median (periods);
    report.part = processor.getPartReport();
    report.clippedSamples = countClippedSamples (result.output, report.outputPeakDb);
    return result;
}

//==============================================================================
namespace
{
    /** What the header of a RIFF WAV file says, read without JUCE, for the cases JUCE's reader
        does not explain: samples wider than 32 bits, and a streamed file whose header gives no
        length. */
    struct WavHeader
    {
        bool isWav = false;
        unsigned bitsPerSample = 0, numChannels = 0;
        bool streamed = false;      // the RIFF or data size is a placeholder (0 or 0xffffffff)
        std::int64_t dataStart = 0; // where the samples begin
    };

    std::uint32_t littleEndian32 (const unsigned char* bytes)
    {
        return static_cast<std::uint32_t> (bytes[0]) | (static_cast<std::uint32_t> (bytes[1]) << 8)
               | (static_cast<std::uint32_t> (bytes[2]) << 16) | (static_cast<std::uint32_t> (bytes[3]) << 24);
    }

    WavHeader readWavHeader (const juce::File& file)
    {
        WavHeader header;
        juce::FileInputStream stream (file);
        unsigned char riff[12] {};

        if (! stream.openedOk() || stream.read (riff, 12) != 12 || std::memcmp (riff, "RIFF", 4) != 0
            || std::memcmp (riff + 8, "WAVE", 4) != 0)
            return header;

        header.isWav = true;
        const auto riffSize = littleEndian32 (riff + 4);

        for (int chunks = 0; chunks < 64; ++chunks)
        {
            unsigned char chunk[8] {};
            if (stream.read (chunk, 8) != 8)
                break;

            const auto size = littleEndian32 (chunk + 4);

            if (std::memcmp (chunk, "fmt ", 4) == 0)
            {
                unsigned char format[16] {};
                if (size < 16 || stream.read (format, 16) != 16)
                    break;
                header.numChannels = static_cast<unsigned> (format[2] | (format[3] << 8));
                header.bitsPerSample = static_cast<unsigned> (format[14] | (format[15] << 8));
                stream.skipNextBytes (static_cast<juce::int64> (size - 16 + (size & 1)));
                continue;
            }

            if (std::memcmp (chunk, "data", 4) == 0)
            {
                header.dataStart = stream.getPosition();
                header.streamed = size == 0 || size == 0xffffffffu || riffSize == 0 || riffSize == 0xffffffffu;
                break;
            }

            stream.skipNextBytes (static_cast<juce::int64> (size) + (size & 1));
        }

        return header;
    }

    /** Decodes a whole FLAC file and checks that it holds every sample its header announces,
        undamaged. JUCE's reader pads a cut-short file with silence and says nothing. Decoding
        costs little beside rendering (FLAC decodes hundreds of times faster). */
    bool flacIsWhole (const juce::File& file, std::int64_t announcedSamples)
    {
        struct Count
        {
            std::int64_t samples = 0;
            bool damaged = false;
        } count;

        auto* decoder = FLAC__stream_decoder_new();
        if (decoder == nullptr)
            return false;

        FLAC__stream_decoder_set_md5_checking (decoder, true);

        const auto write = [] (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const*, void* data) {
            static_cast<Count*> (data)->samples += frame->header.blocksize;
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        };
        const auto error = [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data) { static_cast<Count*> (data)->damaged = true; };

        bool whole = false;

        if (FLAC__stream_decoder_init_file (decoder, file.getFullPathName().toRawUTF8(), write, nullptr, error, &count)
            == FLAC__STREAM_DECODER_INIT_STATUS_OK)
        {
            const bool decoded = FLAC__stream_decoder_process_until_end_of_stream (decoder) != 0;
            const bool checksumMatches = FLAC__stream_decoder_finish (decoder) != 0;
            whole = decoded && checksumMatches && ! count.damaged && count.samples == announcedSamples;
        }

        FLAC__stream_decoder_delete (decoder);
        return whole;
    }

    std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file, std::string& error)
    {
        if (! lumo::tools::checkReadableFile (pathOf (file), error))
            return nullptr;

        const auto wav = readWavHeader (file);

        if (wav.isWav && wav.bitsPerSample > 32)
        {
            error = "cannot read " + quoted (file) + ": its samples are " + std::to_string (wav.bitsPerSample)
                    + "-bit, which cannot be read; convert it to 32-bit float or 24-bit";
            return nullptr;
        }

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        if (reader == nullptr)
        {
            error = "cannot read " + quoted (file) + ": not a WAV, AIFF or FLAC file that can be decoded";
            return nullptr;
        }

        if (reader->numChannels < 1 || reader->numChannels > 2)
        {
            error = quoted (file) + " has " + std::to_string (reader->numChannels)
                    + " channels; only mono and stereo files are supported";
            return nullptr;
        }

        const auto bytesPerFrame = static_cast<juce::int64> (reader->numChannels)
                                   * std::max<juce::int64> (1, (static_cast<juce::int64> (reader->bitsPerSample) + 7) / 8);
        const bool isWav = reader->getFormatName() == juce::WavAudioFormat().getFormatName();

        // A WAV written to a pipe cannot go back to fill in its length: its samples run to the
        // end of the file.
        if (isWav && wav.isWav && wav.streamed && wav.dataStart > 0)
            reader->lengthInSamples = std::max<juce::int64> (0, file.getSize() - wav.dataStart) / bytesPerFrame;

        if (! (reader->sampleRate > 0.0) || reader->lengthInSamples < 0 || reader->lengthInSamples > maxInputSamples)
        {
            error = "cannot read " + quoted (file) + ": unusable sample rate or length";
            return nullptr;
        }

        // WAV and AIFF hold their samples uncompressed: a file smaller than the audio its header
        // announces has been cut short, and reading it would pad the missing part with silence.
        // FLAC never packs more than a few thousand samples into a byte (a constant block of
        // 65535 samples still takes a frame of a dozen bytes); a header that claims more is
        // damaged, and would have the whole claimed length allocated.
        const bool isFlac = reader->getFormatName() == juce::FlacAudioFormat().getFormatName();
        const auto announcedBytes = isFlac ? reader->lengthInSamples / 4096 : reader->lengthInSamples * bytesPerFrame;

        if (announcedBytes > file.getSize() || (isFlac && ! flacIsWhole (file, reader->lengthInSamples)))
        {
            error = "cannot read " + quoted (file) + ": the audio data is cut short or damaged";
            return nullptr;
        }

        return reader;
    }
} // namespace

bool probeAudioFile (const juce::File& file, std::int64_t& numSamples, int& numChannels, std::string& error)
{
    const auto reader = openReader (file, error);

    if (reader == nullptr)
        return false;

    numSamples = reader->lengthInSamples;
    numChannels = static_cast<int> (reader->numChannels);
    return true;
}

bool probeAudioFile (const juce::File& file, std::string& error)
{
    std::int64_t numSamples = 0;
    int numChannels = 0;
    return probeAudioFile (file, numSamples, numChannels, error);
}

bool readAudioFile (const juce::File& file, juce::AudioBuffer<float>& audio, double& sampleRate, std::string& error)
{
    const auto reader = openReader (file, error);

    if (reader == nullptr)
        return false;

    sampleRate = reader->sampleRate;
    const auto length = static_cast<int> (reader->lengthInSamples);
    audio.setSize (static_cast<int> (reader->numChannels), length);

    if (! reader->read (&audio, 0, length, 0, true, true))
    {
        error = "cannot read " + quoted (file) + ": the audio data is damaged or cut short";
        return false;
    }

    return true;
}

bool checkOutputFormat (const juce::File& file, SampleFormat format, std::string& error)
{
    if (! lumo::tools::checkOutputTarget (pathOf (file), error))
        return false;

    const auto audioFormat = formatForFile (file);

    if (audioFormat == nullptr)
    {
        error = "cannot write " + quoted (file) + ": the name must end in .wav, .aif, .aiff or .flac";
        return false;
    }

    if (format == SampleFormat::float32 && dynamic_cast<juce::WavAudioFormat*> (audioFormat.get()) == nullptr)
    {
        error = "cannot write " + quoted (file) + ": 32-bit float output needs a .wav file";
        return false;
    }

    return true;
}

std::uint64_t outputBytes (std::int64_t numSamples, int numChannels, SampleFormat format)
{
    constexpr std::uint64_t headerBytes = 4096;
    return headerBytes + static_cast<std::uint64_t> (std::max<std::int64_t> (0, numSamples)) * static_cast<std::uint64_t> (std::max (1, numChannels)) * static_cast<std::uint64_t> (bitsFor (format) / 8);
}

bool isLumoState (const juce::MemoryBlock& bytes)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (bytes.getData(), static_cast<int> (bytes.getSize()));
    return xml != nullptr && xml->hasTagName ("STATE");
}

bool writeAudioFileAtomically (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate,
                               SampleFormat format, std::string& error)
{
    if (! checkOutputFormat (file, format, error))
        return false;

    const auto audioFormat = formatForFile (file);
    lumo::tools::AtomicFile output (pathOf (file));

    if (! output.open (error))
        return false;

    {
        auto stream = std::make_unique<lumo::tools::AtomicFileStream> (output);
        const std::unique_ptr<juce::AudioFormatWriter> writer (
            audioFormat->createWriterFor (stream.get(), sampleRate, static_cast<unsigned> (audio.getNumChannels()),
                                          bitsFor (format), {}, 0));

        if (writer == nullptr)
        {
            error = output.failed() ? std::string() : "cannot write " + quoted (file) + ": the format cannot hold this audio";
            if (! error.empty())
                return false;
        }
        else
        {
            stream.release(); // the writer owns the stream now and finishes the header when deleted
            writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        }
    }

    // commit() reports the first write that failed, with the system's reason.
    return output.commit (error);
}

bool writeBytesAtomically (const juce::File& file, const juce::MemoryBlock& bytes, std::string& error)
{
    if (! lumo::tools::checkOutputTarget (pathOf (file), error))
        return false;

    lumo::tools::AtomicFile output (pathOf (file));

    if (! output.open (error))
        return false;

    output.write (bytes.getData(), bytes.getSize());
    return output.commit (error);
}

} // namespace lumo::render
