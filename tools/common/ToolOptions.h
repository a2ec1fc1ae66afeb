#pragma once

// The command-line reading that lumo-render, lumo-face and lumo-demo share: one way of naming,
// reading and checking options, and the same messages for the same mistakes. Plain C++, no JUCE.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumo::tools
{

/** One option a program takes. */
struct OptionSpec
{
    enum class Kind
    {
        flag,        // no value
        number,      // a finite number from `lowest` to `highest`
        wholeNumber, // a whole number from `lowest` to `highest`
        seed,        // a whole number from 0 to 2^64 - 1
        choice,      // one of `choices`
        text         // any non-empty text (a file or folder name)
    };

    std::string name; // with its dashes: "--weight"
    Kind kind = Kind::flag;
    double lowest = 0.0, highest = 0.0;
    std::vector<std::string> choices;
};

/** The options found on a command line, each checked against its description. */
struct ParsedArguments
{
    bool help = false;                        // --help or -h was given; nothing else is read
    std::string error;                        // one line, empty if none
    std::vector<std::string> positional;      // everything that is not an option
    std::map<std::string, std::string> given; // option name -> its text (empty for a flag)

    bool has (const std::string& name) const { return given.count (name) != 0; }
    std::optional<double> number (const std::string& name) const;
    std::optional<std::uint64_t> seed (const std::string& name) const;
    std::optional<std::string> text (const std::string& name) const;
};

/** Reads `arguments` (without the program name) against `specs`. Values follow their option as
    the next argument, so "--rate -48000" reads -48000 and refuses it. A repeated option keeps its
    last value. Positional arguments are refused unless `positionalAllowed`. */
ParsedArguments parseArguments (const std::vector<std::string>& arguments, const std::vector<OptionSpec>& specs,
                                bool positionalAllowed);

/** The message for two options that exclude each other. */
std::string conflictMessage (const std::string& first, const std::string& second);

/** Prints "PROGRAM: MESSAGE" and one line pointing at --help to standard error; returns the
    exit code for a usage error (2). */
int reportUsageError (const char* program, const std::string& message);

/** Prints "PROGRAM: MESSAGE" to standard error. */
void reportError (const char* program, const std::string& message);

constexpr int exitFailure = 1; // the work failed (a write, a read during the run)
constexpr int exitUsage = 2;   // refused before any work: bad options, inputs or outputs

} // namespace lumo::tools
