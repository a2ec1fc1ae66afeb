// lumo-render: runs Lumo's processor over audio files in host-sized blocks and reports loudness,
// gain reduction, notes and the learned part values. With no input it renders the built-in demo.
// `lumo-render --help` lists the options.

#include "DemoBassLine.h"
#include "Report.h"
#include "RenderJob.h"
#include "RenderOptions.h"
#include "SafeFiles.h"
#include "ToolOptions.h"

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
using lumo::tools::exitFailure;
using lumo::tools::exitUsage;

// The demo buffer carries no sample rate of its own, so its synthesis, the rendering and the
// writing of both demo files all have to use this one.
constexpr double demoSampleRate = 48000.0;

int usageError (const std::string& message) { return lumo::tools::reportUsageError (programName, message); }

/** A file that cannot be used, found before any work: the run stops, leaving nothing behind. */
int refuse (const std::string& message)
{
    // Shares the exit code of a usage error; exitFailure is for errors met once work has begun.
    lumo::tools::reportError (programName, message);
    return exitUsage;
}

/** One file (or the demo) to render. */
struct Job
{
    juce::File input; // empty for the demo
    juce::File output;
    // Points to a buffer owned by run(), which joins the workers before that buffer goes away. A
    // non-null pointer is also what marks a job as the demo.
    const juce::AudioBuffer<float>* demo = nullptr;
    std::int64_t numSamples = 0; // from the header
    int numChannels = 2;
    std::int64_t workUnits = 0; // for the progress bar
    // Set as the last step of runJob(), so a job without a report has failed and error holds the
    // reason.
    std::optional<RenderReport> report;
    std::string error;
};

// A relative path is resolved against the working directory, while getChildFile() takes an
// absolute one as it stands.
juce::File fileFromArgument (const std::string& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (path));
}

std::string pathOf (const juce::File& file) { return file.getFullPathName().toStdString(); }
std::string quoted (const juce::File& file) { return lumo::tools::quoted (pathOf (file)); }

bool sameFile (const juce::File& a, const juce::File& b) { return lumo::tools::sameFile (pathOf (a), pathOf (b)); }

// Runs on a worker thread. It needs no lock, because each job is handed to one worker and options
// and settings are only read. Every early return leaves job.report empty, which is how run() finds
// the failures.
void runJob (Job& job, const RenderOptions& options, const RenderSettings& settings, std::atomic<std::int64_t>& progress)
{
    // The speed is that of the whole job, reading and writing included.
    const auto started = std::chrono::steady_clock::now();
    juce::AudioBuffer<float> input;
    double sampleRate = demoSampleRate;

    // The demo keeps the rate set above; for a file, readAudioFile() replaces it.
    if (job.demo != nullptr)
        input.makeCopyOf (*job.demo);
    else if (! readAudioFile (job.input, input, sampleRate, job.error))
        return;

    auto result = renderAudio (input, sampleRate, settings, &progress);

    if (! writeAudioFileAtomically (job.output, result.output, sampleRate, options.sampleFormat, job.error))
        return;

    // The audio is already in place by now, so a failure here marks the job as failed although its
    // output file exists.
    if (! options.saveStateFile.empty()
        && ! writeBytesAtomically (fileFromArgument (options.saveStateFile), result.state, job.error))
        return;

    const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    // Seconds of input divided by seconds of work: 60 s of audio done in 2 s gives 30. The guard
    // avoids dividing by zero if the clock has not advanced.
    result.report.speedXRealtime = elapsed > 0.0 ? (static_cast<double> (input.getNumSamples()) / sampleRate) / elapsed : 0.0;

    // renderAudio() is not told the sample format, so it counts samples beyond full scale in any
    // case. Float output stores them unchanged, and the zero here also keeps warnAboutClipping()
    // quiet.
    if (options.sampleFormat == SampleFormat::float32)
        result.report.clippedSamples = 0;

    result.report.input = job.demo != nullptr ? std::string ("built-in demo") : pathOf (job.input);
    result.report.output = pathOf (job.output);
    job.report = result.report;
}

/** Says, on stderr, that integer output clipped: how much, and what keeps it. */
void warnAboutClipping (const RenderReport& report, SampleFormat format)
{
    if (report.clippedSamples == 0)
        return;

    // Float never gets this far, since runJob() has set its count to zero, which leaves two depths
    // to choose from.
    const auto bits = format == SampleFormat::int16 ? 16 : 24;
    char peak[32];
    // The plus flag prints the sign of a positive value, so a sample peak of 1.5 reads "+3.52".
    std::snprintf (peak, sizeof (peak), "%+.2f", report.outputPeakDb);
    lumo::tools::reportError (programName, "warning: " + lumo::tools::quoted (report.output) + ": "
                                               + std::to_string (report.clippedSamples) + " samples clipped at "
                                               + std::to_string (bits) + " bits (peak " + peak
                                               + " dBFS); --float keeps them");
}

/** Draws a bar on stderr while the workers run, if stderr is a terminal and the work is long. It
    covers all the work: learning pass, rendered pass and loudness analysis. */
class ProgressBar
{
public:
    // The total is at least 1 because update() divides by it. The counters are held by reference
    // and must outlive the bar. If stderr is redirected to a file, isatty() turns the bar off,
    // which keeps the control characters out of it.
    ProgressBar (std::int64_t totalWork, const std::vector<std::atomic<std::int64_t>>& workDone)
        : total (std::max<std::int64_t> (1, totalWork)), done (workDone), enabled (isatty (STDERR_FILENO) != 0)
    {
    }

    void update (bool finished)
    {
        if (! enabled)
            return;

        const auto elapsed = std::chrono::steady_clock::now() - started;
        // Nothing is drawn in the first half second, and a run that ends before the bar has
        // appeared never shows one. Once it has appeared, the final call still draws it and ends
        // the line.
        if (! shown && (finished || elapsed < std::chrono::milliseconds (500)))
            return;

        shown = true;
        std::int64_t doneWork = 0;
        // Relaxed loads are enough: the sum is only displayed, and no other data is read on the
        // strength of it.
        for (const auto& job : done)
            doneWork += job.load (std::memory_order_relaxed);

        // The cap keeps filled within width; otherwise width - filled could go negative and turn
        // into a huge string length. A fraction of 0.5 gives 20 marks, 20 spaces and 50%.
        const double fraction = std::min (1.0, static_cast<double> (doneWork) / static_cast<double> (total));
        constexpr int width = 40;
        const int filled = static_cast<int> (fraction * width);
        // The carriage return makes each drawing overwrite the last, so the newline has to wait
        // for the final one.
        std::fprintf (stderr, "\r[%s%s] %3d%%", std::string (static_cast<std::size_t> (filled), '#').c_str(),
                      std::string (static_cast<std::size_t> (width - filled), ' ').c_str(),
                      static_cast<int> (fraction * 100.0));
        if (finished)
            std::fprintf (stderr, "\n");
        std::fflush (stderr);
    }

private:
    std::int64_t total;
    const std::vector<std::atomic<std::int64_t>>& done;
    bool enabled, shown = false;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

/** Everything that can be checked before any work, so that a mistake costs nothing and leaves
    nothing behind. Gives the exit code to stop with, if any. */
std::optional<int> checkBeforeWork (std::vector<Job>& jobs, const RenderOptions& options, const RenderSettings& settings,
                                    const std::vector<juce::File>& extraOutputs)
{
    std::string error;

    // Besides checking, this loop fills in each file's length and channel count and every job's
    // work units, which the space check below and the progress total in run() depend on.
    for (std::size_t i = 0; i < jobs.size(); ++i)
    {
        auto& job = jobs[i];

        if (job.demo == nullptr && ! probeAudioFile (job.input, job.numSamples, job.numChannels, error))
        {
            // With --out-dir every name is an input: a second name that does not exist was most
            // likely meant as the output.
            if (! options.outDir.empty() && ! lumo::tools::pathExists (pathOf (job.input)))
                return usageError (error + " (with --out-dir every file named is an input; to name the output, give IN OUT without --out-dir)");
            return refuse (error);
        }

        // Each output is compared with every input, its own included: "a.wav --out-dir ." would
        // otherwise replace a.wav with its rendered version.
        for (const auto& other : jobs)
            if (! options.force && other.demo == nullptr && sameFile (job.output, other.input))
                return refuse ("the output " + quoted (job.output) + " would overwrite an input (use --force to allow it)");

        if (! checkOutputFormat (job.output, options.sampleFormat, error))
            return refuse (error);

        // Looking only at earlier jobs covers each pair once. With --out-dir, x/a.wav and y/a.wav
        // both map to a.wav in the same folder. --force does not lift this check, as one result
        // would be lost.
        for (std::size_t j = 0; j < i; ++j)
            if (sameFile (job.output, jobs[j].output))
                return refuse ("two inputs would both be written to " + quoted (job.output));

        job.workUnits = workUnits (job.numSamples, settings);
    }

    if (! options.saveStateFile.empty())
    {
        const auto stateFile = fileFromArgument (options.saveStateFile);

        if (! lumo::tools::checkOutputTarget (pathOf (stateFile), error))
            return refuse (error);

        // A clash with an input or an audio output is refused even with --force, which only
        // permits replacing an existing state file.
        for (const auto& job : jobs)
        {
            if (job.demo == nullptr && sameFile (stateFile, job.input))
                return refuse ("the state file " + quoted (stateFile) + " would overwrite an input");

            if (sameFile (stateFile, job.output))
                return refuse ("the state file " + quoted (stateFile) + " is the audio output");
        }

        for (const auto& extra : extraOutputs)
            if (sameFile (stateFile, extra))
                return refuse ("the state file " + quoted (stateFile) + " is an audio output");

        if (lumo::tools::pathExists (pathOf (stateFile)) && ! options.force)
            return refuse ("the state file " + quoted (stateFile) + " already exists (use --force to replace it)");
    }

    // Each output's folder is made if missing and must take a new file and the whole output.
    std::vector<std::pair<juce::File, std::uint64_t>> outputs;
    for (const auto& job : jobs)
        outputs.emplace_back (job.output, outputBytes (job.numSamples, job.numChannels, options.sampleFormat));
    // Only the demo has extra outputs, and its dry file is as long as the rendered input, so the
    // first job's figures serve for it.
    for (const auto& extra : extraOutputs)
        outputs.emplace_back (extra, outputBytes (jobs.front().numSamples, jobs.front().numChannels, options.sampleFormat));
    // A fixed allowance, because the state's real size is known only after the run.
    if (! options.saveStateFile.empty())
        outputs.emplace_back (fileFromArgument (options.saveStateFile), 4096);

    for (const auto& [file, bytes] : outputs)
    {
        // Adds up everything bound for the same folder, this file included: three outputs of 10 MB
        // each must find 30 MB there, not 10 MB three times over.
        std::uint64_t folderBytes = 0;
        for (const auto& [other, otherBytes] : outputs)
            if (other.getParentDirectory() == file.getParentDirectory())
                folderBytes += otherBytes;

        // Comes after all other checks because it may create folders, which an earlier refusal
        // must not leave behind.
        if (! lumo::tools::checkCanCreate (pathOf (file), folderBytes, error))
            return refuse (error);
    }

    return std::nullopt;
}

// Escapes like the file-local helper in Report.cpp, so paths look the same in reports and in
// failed entries.
std::string jsonString (const std::string& text)
{
    return juce::JSON::toString (juce::var (juce::String (text)), true).toStdString();
}

// Uses the "input" and "output" keys of formatReportJson(); the "error" key, which a report does
// not have, tells the two apart.
std::string failedJobJson (const Job& job)
{
    return "{\"input\": " + jsonString (job.demo != nullptr ? std::string ("built-in demo") : pathOf (job.input))
           + ", \"output\": " + jsonString (pathOf (job.output)) + ", \"error\": " + jsonString (job.error) + "}";
}

// Goes through fixed stages: load the state, list the jobs, check them all, render on worker
// threads, then print. Results are printed only after the workers have ended, so output from
// different jobs cannot mix.
int run (const RenderOptions& options)
{
    RenderSettings settings;
    settings.weight = options.weight;
    settings.seed = options.seed;
    settings.raw = options.raw;
    settings.learn = options.learn;
    settings.bypass = options.bypass;
    settings.blockSize = options.blockSize;

    if (! options.stateFile.empty())
    {
        const auto stateFile = fileFromArgument (options.stateFile);
        juce::MemoryBlock state;
        std::string error;

        if (! lumo::tools::checkReadableFile (pathOf (stateFile), error))
            return refuse (error);

        if (! stateFile.loadFileAsData (state))
            return refuse ("cannot read " + quoted (stateFile));

        // Checked here once, so an unsuitable file stops the run before any audio is rendered.
        if (! isLumoState (state))
            return refuse ("cannot use " + quoted (stateFile) + " as --state: it is not a saved Lumo state");

        settings.state = state;
    }

    std::vector<Job> jobs;
    juce::AudioBuffer<float> demo;
    std::vector<juce::File> extraOutputs;

    if (! options.outDir.empty())
    {
        const auto outDir = fileFromArgument (options.outDir);

        // A folder that does not exist yet is accepted; checkBeforeWork() sees to its creation.
        if (outDir.exists() && ! outDir.isDirectory())
            return refuse ("cannot write into " + quoted (outDir) + ": it is not a folder");
    }

    if (options.isDemo())
    {
        const auto outDir = fileFromArgument (options.outDir);
        const auto channels = lumo::demo::DemoBassLine::render (demoSampleRate, 2);
        // The first channel sets the length for the whole buffer, and the loop reads that many
        // samples from every channel, so all of them have to be equally long.
        demo.setSize (static_cast<int> (channels.size()), static_cast<int> (channels.front().size()));
        for (int channel = 0; channel < demo.getNumChannels(); ++channel)
            demo.copyFrom (channel, 0, channels[static_cast<std::size_t> (channel)].data(), demo.getNumSamples());

        Job job;
        job.output = outDir.getChildFile ("demo-lumo.wav");
        job.demo = &demo;
        job.numSamples = demo.getNumSamples();
        jobs.push_back (std::move (job));
        // The dry signal is written without rendering, so it is no job; listing it here lets
        // checkBeforeWork() include it in the clash and space checks.
        extraOutputs.push_back (outDir.getChildFile ("demo-dry.wav"));
    }
    else
    {
        for (const auto& path : options.inputs)
        {
            Job job;
            job.input = fileFromArgument (path);
            // With an output folder the input's whole file name is kept, extension included, so a
            // FLAC input also gives a FLAC output.
            job.output = options.output.empty() ? fileFromArgument (options.outDir).getChildFile (job.input.getFileName())
                                                : fileFromArgument (options.output);
            jobs.push_back (std::move (job));
        }
    }

    if (const auto stop = checkBeforeWork (jobs, options, settings, extraOutputs))
        return *stop;

    if (options.isDemo())
    {
        std::string error;
        // checkBeforeWork() looks at the format of job outputs only, so the dry file's is checked
        // here. A failure ends the run before any worker starts.
        if (! checkOutputFormat (extraOutputs.front(), options.sampleFormat, error)
            || ! writeAudioFileAtomically (extraOutputs.front(), demo, demoSampleRate, options.sampleFormat, error))
        {
            lumo::tools::reportError (programName, error);
            return exitFailure;
        }
    }

    // Work done per job: a job that fails part-way counts as done.
    std::vector<std::atomic<std::int64_t>> progress (jobs.size());
    std::int64_t totalWork = 0;
    for (const auto& job : jobs)
        totalWork += job.workUnits;

    // hardware_concurrency() may return 0 when the count is unknown, and at least one worker is
    // needed.
    const auto hardwareThreads = static_cast<int> (std::max (1u, std::thread::hardware_concurrency()));
    // There are never more workers than jobs: three files on eight cores start three, and --jobs 2
    // lowers that to two.
    const auto numWorkers = std::min (static_cast<int> (jobs.size()), options.jobs > 0 ? options.jobs : hardwareThreads);
    std::atomic<std::size_t> nextJob { 0 };
    std::atomic<int> running { numWorkers };
    std::vector<std::thread> workers;

    // The lambda captures run()'s locals by reference, so they must stay alive until the joins
    // below.
    for (int w = 0; w < numWorkers; ++w)
        workers.emplace_back ([&] {
            // fetch_add() gives each index to exactly one worker, and a worker that finishes early
            // simply takes the next job. The first index past the end stops it.
            for (auto index = nextJob.fetch_add (1); index < jobs.size(); index = nextJob.fetch_add (1))
            {
                runJob (jobs[index], options, settings, progress[index]);

                // Replaces whatever partial count renderAudio() had reached instead of adding to
                // it, so the job is not counted twice.
                if (! jobs[index].report)
                    progress[index].store (jobs[index].workUnits, std::memory_order_relaxed);
            }
            running.fetch_sub (1);
        });

    ProgressBar bar (totalWork, progress);
    // Only this thread draws, so the workers never write to the bar. It may notice the end up to
    // 100 ms late because it polls.
    while (running.load() > 0)
    {
        bar.update (false);
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
    bar.update (true);

    // Destroying a std::thread that is still joinable would terminate the program. After the
    // joins, the jobs can be read without locks.
    for (auto& worker : workers)
        worker.join();

    int failures = 0;
    std::vector<std::string> jsonEntries;

    // Goes by the order of the jobs, not the order in which they finished, so the output does not
    // depend on thread timing.
    for (const auto& job : jobs)
    {
        if (job.report)
        {
            warnAboutClipping (*job.report, options.sampleFormat);
            jsonEntries.push_back (formatReportJson (*job.report));
        }
        else
        {
            ++failures;
            lumo::tools::reportError (programName, job.error);
            jsonEntries.push_back (failedJobJson (job));
        }
    }

    if (options.json)
    {
        // The number of jobs decides the shape: one gives a bare object, even with --out-dir, and
        // several are wrapped in a "files" array. Failed jobs appear in both forms.
        if (jobs.size() == 1)
            std::printf ("%s\n", jsonEntries.front().c_str());
        else
        {
            std::string json = "{\"files\": [";
            for (std::size_t i = 0; i < jsonEntries.size(); ++i)
                json += (i > 0 ? ", " : "") + jsonEntries[i];
            std::printf ("%s]}\n", json.c_str());
        }
    }
    else
    {
        // Failed jobs are skipped here, as their errors have already gone out through
        // reportError().
        for (const auto& job : jobs)
            if (job.report)
                std::printf ("%s", formatReportText (*job.report).c_str());
    }

    // One failed job is enough for exitFailure, although the files of the others stay written.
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

    // No help request and no options leaves only an error to report.
    if (! parsed.options)
        return usageError (parsed.error);

    // The processor's parameter state runs timers, which need JUCE's message machinery; no
    // window or display is used.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    // Called before run(), which is where the first files get written.
    lumo::tools::removeUnfinishedFilesOnInterrupt();
    return run (*parsed.options);
}
