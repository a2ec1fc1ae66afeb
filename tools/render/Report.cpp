/*
 * Formats one RenderReport either as lines for a person or as a single JSON object for a program.
 * Both functions only build strings and keep no state; printing is left to the caller. They differ
 * in how they show figures that do not exist: the text can tell minus infinity from other
 * non-finite values, while JSON has no literal for either and gets null.
 */
#include "Report.h"

#include <cmath>
#include <cstdio>
#include <optional>

namespace lumo::render
{
namespace
{
    // Prints with a fixed number of decimals: 80.0 with one decimal gives "80.0". Minus infinity,
    // the level of silence in decibels, shows as "-inf"; plus infinity and NaN both fail the test
    // below zero and show as "n/a".
    std::string number (double value, int decimals = 2)
    {
        if (! std::isfinite (value))
            return value < 0.0 ? "-inf" : "n/a";

        char text[64];
        std::snprintf (text, sizeof (text), "%.*f", decimals, value);
        return text;
    }

    std::string jsonNumber (double value)
    {
        if (! std::isfinite (value))
            return "null";

        char text[64];
        // Keeps six significant digits, so 48000 stays "48000" and -14.25637 becomes "-14.2564".
        std::snprintf (text, sizeof (text), "%.6g", value);
        return text;
    }

    // An absent value and a non-finite one look the same to the reader of the JSON.
    std::string jsonNumber (const std::optional<double>& value) { return value ? jsonNumber (*value) : "null"; }

    std::string jsonString (const std::string& text)
    {
        // JUCE's JSON writer adds the surrounding quotes and escapes the content, so a path with a
        // quote or backslash keeps the object valid. The true asks for output on one line.
        return juce::JSON::toString (juce::var (juce::String (text)), true).toStdString();
    }
} // namespace

std::string formatReportText (const RenderReport& r)
{
    std::string text;
    text += r.input + " -> " + r.output + "\n";
    // The sample count is converted before dividing, so fractions of a second survive: 72000
    // samples at 48000 Hz give "1.5 s".
    text += "  " + number (static_cast<double> (r.numSamples) / r.sampleRate, 1) + " s, " + number (r.sampleRate, 0) + " Hz, "
            + (r.numChannels == 1 ? "mono" : "stereo") + ", weight " + number (r.weight, 1)
            + ", latency " + std::to_string (r.latencySamples) + " samples, seed " + std::to_string (r.seed) + "\n";
    text += "  loudness     in " + number (r.in.integratedLufs) + " LUFS   out " + number (r.out.integratedLufs) + " LUFS\n";
    text += "  range        in " + number (r.in.rangeLu) + " LU     out " + number (r.out.rangeLu) + " LU\n";
    text += "  true peak    in " + number (r.in.truePeakDb) + " dBTP   out " + number (r.out.truePeakDb) + " dBTP\n";
    text += "  gain reduction  max " + number (r.grMaxDb) + " dB, mean " + (r.grMeanDb ? number (*r.grMeanDb) + " dB" : std::string ("none"))
            + "\n";
    // The frequency is derived from the period in milliseconds: 12.5 ms gives 1000 / 12.5 = 80.0
    // Hz.
    text += "  notes " + std::to_string (r.notes) + ", median period "
            + (r.medianPeriodMs ? number (*r.medianPeriodMs) + " ms (" + number (1000.0 / *r.medianPeriodMs, 1) + " Hz)" : std::string ("none"))
            + "\n";
    // The learning clause appears only if a learning pass took in some audio.
    text += "  part level " + number (r.part.levelDb) + " dB over " + number (r.part.seconds) + " s, match "
            + number (r.part.matchDb) + " dB"
            + (r.learnedSeconds > 0.0 ? ", learned over the first " + number (r.learnedSeconds, 1) + " s" : std::string())
            + "\n";
    text += "  speed " + number (r.speedXRealtime, 1) + " x real time\n";
    return text;
}

std::string formatReportJson (const RenderReport& r)
{
    // Stays empty without a period, so both period entries become null together.
    const auto periodHz = r.medianPeriodMs ? std::optional<double> (1000.0 / *r.medianPeriodMs) : std::nullopt;
    std::string json = "{";
    // A length above 1 means that something follows the opening brace, so each entry but the first
    // gets a comma. The value is inserted as it is and must already be valid JSON.
    auto add = [&json] (const char* key, const std::string& value) {
        if (json.size() > 1)
            json += ", ";
        json += "\"" + std::string (key) + "\": " + value;
    };

    add ("input", jsonString (r.input));
    add ("output", jsonString (r.output));
    add ("sample_rate", jsonNumber (r.sampleRate));
    add ("channels", std::to_string (r.numChannels));
    add ("seconds", jsonNumber (static_cast<double> (r.numSamples) / r.sampleRate));
    add ("weight", jsonNumber (r.weight));
    add ("latency_samples", std::to_string (r.latencySamples));
    // Decimal digits need no escaping, so plain quotes are enough to make this a string.
    add ("seed", "\"" + std::to_string (r.seed) + "\"");
    add ("input_lufs", jsonNumber (r.in.integratedLufs));
    add ("output_lufs", jsonNumber (r.out.integratedLufs));
    add ("input_lra", jsonNumber (r.in.rangeLu));
    add ("output_lra", jsonNumber (r.out.rangeLu));
    add ("input_true_peak_db", jsonNumber (r.in.truePeakDb));
    add ("output_true_peak_db", jsonNumber (r.out.truePeakDb));
    add ("gr_max_db", jsonNumber (r.grMaxDb));
    add ("gr_mean_db", jsonNumber (r.grMeanDb));
    add ("notes", std::to_string (r.notes));
    add ("median_period_ms", jsonNumber (r.medianPeriodMs));
    add ("median_period_hz", jsonNumber (periodHz));
    add ("part_level_db", jsonNumber (r.part.levelDb));
    add ("part_seconds", jsonNumber (r.part.seconds));
    add ("match_db", jsonNumber (r.part.matchDb));
    add ("learned_seconds", jsonNumber (r.learnedSeconds));
    add ("output_peak_db", jsonNumber (r.outputPeakDb));
    // Whole counts go through std::to_string because jsonNumber() would round 1234567 to
    // 1.23457e+06.
    add ("clipped_samples", std::to_string (r.clippedSamples));
    add ("speed_x_realtime", jsonNumber (r.speedXRealtime));
    return json + "}";
}

} // namespace lumo::render
