#include "RenderJob.h"

#include "LumoProcessor.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>
#include <unistd.h>
#include <vector>

namespace lumo::render
{
namespace
{
    // The processor's buffers hold at most this many samples per channel.
    constexpr std::int64_t maxInputSamples = std::numeric_limits<int>::max() / 2;

    int bitsFor (SampleFormat format)
    {
        switch (format)
        {
            case SampleFormat::int16:   return 16;
            case SampleFormat::int24:   return 24;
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

    std::string quoted (const juce::File& file) { return "'" + file.getFullPathName().toStdString() + "'"; }

    //==============================================================================
    // Temporary outputs still being written, so that an interrupted run (Ctrl-C, a kill) can
    // delete them from its signal handler and leave no partial file behind. Fixed slots and
    // lock-free flags only: the handler may run at any moment on any thread.
    struct UnfinishedFile
    {
        std::atomic<bool> claimed { false }, ready { false };
        std::array<char, 4096> path {};
    };

    std::array<UnfinishedFile, 64> unfinishedFiles;

    /** Lists a temporary file as unfinished for as long as it lives. */
    class UnfinishedFileMark
    {
    public:
        explicit UnfinishedFileMark (const juce::File& file)
        {
            const auto path = file.getFullPathName().toStdString();

            for (std::size_t i = 0; i < unfinishedFiles.size() && path.size() < unfinishedFiles[i].path.size(); ++i)
            {
                bool expected = false;

                if (unfinishedFiles[i].claimed.compare_exchange_strong (expected, true))
                {
                    std::memcpy (unfinishedFiles[i].path.data(), path.c_str(), path.size() + 1);
                    unfinishedFiles[i].ready.store (true, std::memory_order_release);
                    slot = static_cast<int> (i);
                    break;
                }
            }
        }

        ~UnfinishedFileMark()
        {
            if (slot >= 0)
            {
                unfinishedFiles[static_cast<std::size_t> (slot)].ready.store (false, std::memory_order_release);
                unfinishedFiles[static_cast<std::size_t> (slot)].claimed.store (false, std::memory_order_release);
            }
        }

        UnfinishedFileMark (const UnfinishedFileMark&) = delete;
        UnfinishedFileMark& operator= (const UnfinishedFileMark&) = delete;

    private:
        int slot = -1;
    };

    void removeUnfinishedFilesAndStop (int signalNumber)
    {
        for (auto& file : unfinishedFiles)
            if (file.ready.load (std::memory_order_acquire))
                ::unlink (file.path.data());

        // End the way the signal would have ended the program.
        std::signal (signalNumber, SIG_DFL);
        std::raise (signalNumber);
    }

    /** Forwards to a file stream that stays with the caller, so that the caller can still see
        whether every byte reached the file after the format writer has deleted this wrapper. */
    class ForwardingOutputStream final : public juce::OutputStream
    {
    public:
        explicit ForwardingOutputStream (juce::FileOutputStream& targetStream) : target (targetStream) {}

        void flush() override { target.flush(); }
        bool setPosition (juce::int64 position) override { return target.setPosition (position); }
        juce::int64 getPosition() override { return target.getPosition(); }
        bool write (const void* data, size_t numBytes) override { return target.write (data, numBytes); }

    private:
        juce::FileOutputStream& target;
    };

    /** The processor's block loop over `total` samples: input from `input` (silence past its
        end), output delivered to `sink` (position, block). */
    template <typename Sink>
    void runBlocks (LumoProcessor& processor, const juce::AudioBuffer<float>& input, std::int64_t total,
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

            sink (position, block);

            if (progress != nullptr)
                progress->fetch_add (count, std::memory_order_relaxed);
        }
    }

    double median (std::vector<float>& values)
    {
        if (values.empty())
            return 0.0;

        const auto middle = values.begin() + static_cast<std::ptrdiff_t> (values.size() / 2);
        std::nth_element (values.begin(), middle, values.end());
        return static_cast<double> (*middle);
    }
} // namespace

std::int64_t samplesToProcess (std::int64_t numSamples, const RenderSettings& settings)
{
    // The flushed tail is at most 6 ms; counting the input length per pass is close enough.
    return numSamples * ((settings.learn && ! settings.bypass) ? 2 : 1);
}

RenderResult renderAudio (const juce::AudioBuffer<float>& input, double sampleRate,
                          const RenderSettings& settings, std::atomic<std::int64_t>* progress)
{
    RenderResult result;
    auto& report = result.report;
    const int numChannels = input.getNumChannels();
    const int numSamples = input.getNumSamples();
    const int blockSize = std::max (1, settings.blockSize);

    LumoProcessor processor;

    const auto channelSet = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channelSet);
    layout.outputBuses.add (channelSet);
    processor.setBusesLayout (layout);

    if (settings.state)
        processor.setStateInformation (settings.state->getData(), static_cast<int> (settings.state->getSize()));

    if (settings.weight)
    {
        auto* weight = processor.getValueTreeState().getParameter ("weight");
        weight->setValueNotifyingHost (weight->convertTo0to1 (static_cast<float> (*settings.weight)));
    }

    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> scratch (numChannels, blockSize);
    const auto started = std::chrono::steady_clock::now();

    if (settings.learn && ! settings.bypass)
    {
        runBlocks (processor, input, numSamples, blockSize, false, scratch, progress,
                   [] (std::int64_t, const juce::AudioBuffer<float>&) {});
        // A fresh start of the running state; the learned part level and match carry over.
        processor.prepareToPlay (sampleRate, blockSize);
    }

    const int latency = processor.getLatencySamples();
    const int offset = settings.raw ? 0 : latency;
    const auto notesBefore = processor.meterNoteCount.load();
    const auto& engine = processor.getEngine();
    const double defaultPeriod = 0.02 * engine.sampleRate();

    result.output.setSize (numChannels, numSamples);
    result.output.clear();

    std::vector<float> periods;
    periods.reserve (static_cast<std::size_t> (numSamples / blockSize + 2));
    float grMax = 0.0f;

    runBlocks (processor, input, static_cast<std::int64_t> (numSamples) + offset, blockSize, settings.bypass,
               scratch, progress,
               [&] (std::int64_t position, const juce::AudioBuffer<float>& block)
               {
                   // Output sample k of the block belongs at position + k - offset.
                   const auto first = std::max<std::int64_t> (position, offset);
                   const auto last = std::min<std::int64_t> (position + block.getNumSamples(), static_cast<std::int64_t> (numSamples) + offset);

                   for (int channel = 0; channel < numChannels && first < last; ++channel)
                       result.output.copyFrom (channel, static_cast<int> (first - offset), block, channel,
                                               static_cast<int> (first - position), static_cast<int> (last - first));

                   grMax = std::max (grMax, processor.meterGainReductionDb.load());

                   if (engine.periodSamples() < defaultPeriod || engine.periodSamples() > defaultPeriod)
                       periods.push_back (processor.meterPeriodMs.load());
               });

    const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();

    processor.getStateInformation (result.state);

    report.sampleRate = sampleRate;
    report.numChannels = numChannels;
    report.numSamples = numSamples;
    report.latencySamples = latency;
    report.weight = static_cast<double> (processor.getWeightValue()->load());
    report.in = measureLoudness (input, sampleRate);
    report.out = measureLoudness (result.output, sampleRate);
    report.grMaxDb = static_cast<double> (grMax);
    report.grMeanDb = engine.samplesProcessed() > 0
                          ? engine.gainReductionSumDb() / static_cast<double> (engine.samplesProcessed())
                          : 0.0;
    report.notes = processor.meterNoteCount.load() - notesBefore;
    report.medianPeriodMs = median (periods);
    report.part = processor.getPartReport();
    report.speedXRealtime = elapsed > 0.0 ? (numSamples / sampleRate) / elapsed : 0.0;
    return result;
}

//==============================================================================
namespace
{
    std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file, std::string& error)
    {
        if (! file.existsAsFile())
        {
            error = "cannot read " + quoted (file) + ": " + (file.isDirectory() ? "it is a folder" : "no such file");
            return nullptr;
        }

        if (! file.hasReadAccess())
        {
            error = "cannot read " + quoted (file) + ": permission denied";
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
        const auto announcedBytes = isFlac ? reader->lengthInSamples / 4096
                                           : reader->lengthInSamples * static_cast<juce::int64> (reader->numChannels)
                                                 * std::max<juce::int64> (1, (static_cast<juce::int64> (reader->bitsPerSample) + 7) / 8);

        if (announcedBytes > file.getSize())
        {
            error = "cannot read " + quoted (file) + ": the audio data is cut short";
            return nullptr;
        }

        return reader;
    }
} // namespace

bool probeAudioFile (const juce::File& file, std::string& error)
{
    return openReader (file, error) != nullptr;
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
    if (file.isDirectory())
    {
        error = "cannot write " + quoted (file) + ": it is a folder";
        return false;
    }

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

bool writeAudioFileAtomically (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate,
                               SampleFormat format, std::string& error)
{
    if (! checkOutputFormat (file, format, error))
        return false;

    const auto audioFormat = formatForFile (file);

    if (! file.getParentDirectory().createDirectory())
    {
        error = "cannot create the folder of " + quoted (file);
        return false;
    }

    juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);
    const UnfinishedFileMark unfinished (temporary.getFile());

    auto fileStream = std::make_unique<juce::FileOutputStream> (temporary.getFile());

    if (! fileStream->openedOk())
    {
        error = "cannot write " + quoted (file) + ": " + fileStream->getStatus().getErrorMessage().toStdString();
        return false;
    }

    {
        auto stream = std::make_unique<ForwardingOutputStream> (*fileStream);
        const std::unique_ptr<juce::AudioFormatWriter> writer (
            audioFormat->createWriterFor (stream.get(), sampleRate, static_cast<unsigned> (audio.getNumChannels()),
                                          bitsFor (format), {}, 0));

        if (writer == nullptr)
        {
            error = "cannot write " + quoted (file) + ": the format cannot hold this audio";
            return false;
        }

        stream.release(); // the writer owns the wrapper now and finishes the header when deleted

        if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
        {
            error = "cannot write " + quoted (file) + ": " + fileStream->getStatus().getErrorMessage().toStdString();
            return false;
        }
    }

    fileStream->flush();
    const auto written = fileStream->getStatus();
    fileStream.reset();

    if (written.failed())
    {
        error = "cannot write " + quoted (file) + ": " + written.getErrorMessage().toStdString();
        return false;
    }

    if (! temporary.overwriteTargetFileWithTemporary())
    {
        error = "cannot move the finished output into place at " + quoted (file);
        return false;
    }

    return true;
}

bool writeBytesAtomically (const juce::File& file, const juce::MemoryBlock& bytes, std::string& error)
{
    if (! file.getParentDirectory().createDirectory())
    {
        error = "cannot create the folder of " + quoted (file);
        return false;
    }

    juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);
    const UnfinishedFileMark unfinished (temporary.getFile());

    if (! temporary.getFile().replaceWithData (bytes.getData(), bytes.getSize())
        || ! temporary.overwriteTargetFileWithTemporary())
    {
        error = "cannot write " + quoted (file);
        return false;
    }

    return true;
}

void removeUnfinishedOutputsOnInterrupt()
{
    struct sigaction action {};
    action.sa_handler = removeUnfinishedFilesAndStop;
    sigemptyset (&action.sa_mask);

    for (const int signalNumber : { SIGINT, SIGTERM, SIGHUP })
        sigaction (signalNumber, &action, nullptr);
}

} // namespace lumo::render
