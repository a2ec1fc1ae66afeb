// lumo-render: runs Lumo's processor over audio files in host-sized blocks and reports loudness,
// gain reduction, notes and the learned part values. With no input it renders the built-in demo.
// `lumo-render --help` lists the options.

#include "DemoBassLine.h"
#include "Report.h"
#include "RenderJob.h"
#include "RenderOptions.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using namespace lumo::render;

constexpr int exitUsage = 2;
constexpr int exitFailure = 1;
constexpr double demoSampleRate = 48000.0;

int usageError (const std::string& message)
{
    std::fprintf (stderr, "lumo-render: %s\n\n%s", message.c_str(), usageText());
    return exitUsage;
}

/** One file (or the demo) to render. */
struct Job
{
    juce::File input;                          // empty for the demo
    juce::File output;
    const juce::AudioBuffer<float>* demo = nullptr;
    std::int64_t workSamples = 0;              // for the progress bar
    std::optional<RenderReport> report;
    std::string error;
};

juce::File fileFromArgument (const std::string& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (path));
}

bool sameFile (const juce::File& a, const juce::File& b)
{
    return a.getLinkedTarget().getFullPathName() == b.getLinkedTarget().getFullPathName();
}

void runJob (Job& job, const RenderOptions& options, const RenderSettings& settings, std::atomic<std::int64_t>& progress)
{
    juce::AudioBuffer<float> input;
    double sampleRate = demoSampleRate;

    if (job.demo != nullptr)
        input.makeCopyOf (*job.demo);
    else if (! readAudioFile (job.input, input, sampleRate, job.error))
        return;

    auto result = renderAudio (input, sampleRate, settings, &progress);

    if (! writeAudioFileAtomically (job.output, result.output, sampleRate, options.sampleFormat, job.error))
        return;

    if (! options.saveStateFile.empty()
        && ! writeBytesAtomically (fileFromArgument (options.saveStateFile), result.state, job.error))
        return;

    result.report.input = job.demo != nullptr ? std::string ("built-in demo") : job.input.getFullPathName().toStdString();
    result.report.output = job.output.getFullPathName().toStdString();
    job.report = result.report;
}

/** Draws a bar on stderr while the workers run, if stderr is a terminal and the work is long. */
class ProgressBar
{
public:
    ProgressBar (std::int64_t totalSamples, const std::atomic<std::int64_t>& doneSamples)
        : total (std::max<std::int64_t> (1, totalSamples)), done (doneSamples), enabled (isatty (STDERR_FILENO) != 0)
    {
    }

    void update (bool finished)
    {
        if (! enabled)
            return;

        const auto elapsed = std::chrono::steady_clock::now() - started;
        if (! shown && (finished || elapsed < std::chrono::milliseconds (500)))
            return;

        shown = true;
        const double fraction = std::min (1.0, static_cast<double> (done.load()) / static_cast<double> (total));
        constexpr int width = 40;
        const int filled = static_cast<int> (fraction * width);
        std::fprintf (stderr, "\r[%s%s] %3d%%", std::string (static_cast<std::size_t> (filled), '#').c_str(),
                      std::string (static_cast<std::size_t> (width - filled), ' ').c_str(),
                      static_cast<int> (fraction * 100.0));
        if (finished)
            std::fprintf (stderr, "\n");
        std::fflush (stderr);
    }

private:
    std::int64_t total;
    const std::atomic<std::int64_t>& done;
    bool enabled, shown = false;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

int run (const RenderOptions& options)
{
    RenderSettings settings;
    settings.weight = options.weight;
    settings.raw = options.raw;
    settings.learn = options.learn;
    settings.bypass = options.bypass;
    settings.blockSize = options.blockSize;

    if (! options.stateFile.empty())
    {
        const auto stateFile = fileFromArgument (options.stateFile);
        juce::MemoryBlock state;

        if (! stateFile.existsAsFile() || ! stateFile.loadFileAsData (state))
            return usageError ("cannot read the state file '" + stateFile.getFullPathName().toStdString() + "'");

        settings.state = state;
    }

    std::vector<Job> jobs;
    juce::AudioBuffer<float> demo;

    if (options.isDemo())
    {
        const auto outDir = fileFromArgument (options.outDir);
        const auto channels = lumo::demo::DemoBassLine::render (demoSampleRate, 2);
        demo.setSize (static_cast<int> (channels.size()), static_cast<int> (channels.front().size()));
        for (int channel = 0; channel < demo.getNumChannels(); ++channel)
            demo.copyFrom (channel, 0, channels[static_cast<std::size_t> (channel)].data(), demo.getNumSamples());

        std::string error;
        if (! writeAudioFileAtomically (outDir.getChildFile ("demo-dry.wav"), demo, demoSampleRate, options.sampleFormat, error))
        {
            std::fprintf (stderr, "lumo-render: %s\n", error.c_str());
            return exitFailure;
        }

        Job job;
        job.output = outDir.getChildFile ("demo-lumo.wav");
        job.demo = &demo;
        job.workSamples = samplesToProcess (demo.getNumSamples(), settings);
        jobs.push_back (std::move (job));
    }
    else
    {
        for (const auto& path : options.inputs)
        {
            Job job;
            job.input = fileFromArgument (path);
            job.output = options.output.empty() ? fileFromArgument (options.outDir).getChildFile (job.input.getFileName())
                                                : fileFromArgument (options.output);
            jobs.push_back (std::move (job));
        }
    }

    // Everything that can be checked before any work is checked here, so that a mistake
    // costs nothing and leaves nothing behind.
    for (std::size_t i = 0; i < jobs.size(); ++i)
    {
        auto& job = jobs[i];
        std::string error;

        if (job.demo == nullptr && ! probeAudioFile (job.input, error))
            return usageError (error);

        if (! checkOutputFormat (job.output, options.sampleFormat, error))
            return usageError (error);

        for (const auto& other : jobs)
            if (! options.force && other.demo == nullptr && sameFile (job.output, other.input))
                return usageError ("the output '" + job.output.getFullPathName().toStdString()
                                   + "' would overwrite an input (use --force to allow it)");

        for (std::size_t j = 0; j < i; ++j)
            if (sameFile (job.output, jobs[j].output))
                return usageError ("two inputs would both be written to '" + job.output.getFullPathName().toStdString() + "'");

        if (job.demo == nullptr)
        {
            // The header gives the length; the work estimate only drives the progress bar.
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            if (const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (job.input)); reader != nullptr)
                job.workSamples = samplesToProcess (reader->lengthInSamples, settings);
        }
    }

    std::atomic<std::int64_t> progress { 0 };
    std::int64_t totalWork = 0;
    for (const auto& job : jobs)
        totalWork += job.workSamples;

    const auto hardwareThreads = static_cast<int> (std::max (1u, std::thread::hardware_concurrency()));
    const auto numWorkers = std::min (static_cast<int> (jobs.size()), options.jobs > 0 ? options.jobs : hardwareThreads);
    std::atomic<std::size_t> nextJob { 0 };
    std::atomic<int> running { numWorkers };
    std::vector<std::thread> workers;

    for (int w = 0; w < numWorkers; ++w)
        workers.emplace_back ([&]
        {
            for (auto index = nextJob.fetch_add (1); index < jobs.size(); index = nextJob.fetch_add (1))
                runJob (jobs[index], options, settings, progress);
            running.fetch_sub (1);
        });

    ProgressBar bar (totalWork, progress);
    while (running.load() > 0)
    {
        bar.update (false);
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
    bar.update (true);

    for (auto& worker : workers)
        worker.join();

    std::vector<RenderReport> reports;
    int failures = 0;

    for (const auto& job : jobs)
    {
        if (job.report)
            reports.push_back (*job.report);
        else
        {
            ++failures;
            std::fprintf (stderr, "lumo-render: %s\n", job.error.c_str());
        }
    }

    if (options.json)
    {
        const auto json = (jobs.size() == 1 && reports.size() == 1) ? formatReportJson (reports.front())
                                                                    : formatReportsJson (reports);
        std::printf ("%s\n", json.c_str());
    }
    else
    {
        for (const auto& report : reports)
            std::printf ("%s", formatReportText (report).c_str());
    }

    return failures == 0 ? 0 : exitFailure;
}
} // namespace

int main (int argc, char** argv)
{
    const std::vector<std::string> arguments (argv + 1, argv + argc);
    const auto parsed = parseCommandLine (arguments);

    if (parsed.helpRequested)
    {
        std::printf ("%s", usageText());
        return 0;
    }

    if (! parsed.options)
        return usageError (parsed.error);

    // The processor's parameter state runs timers, which need JUCE's message machinery; no
    // window or display is used.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    removeUnfinishedOutputsOnInterrupt();
    return run (*parsed.options);
}
