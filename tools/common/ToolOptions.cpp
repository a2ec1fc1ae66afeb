/*
 * Turns a program's arguments into a checked map of option texts and formats the messages for
 * mistakes. parseArguments finds the spec of each option and passes its value to checkValue before
 * storing the text. The typed getters parse that text again on demand with the same helpers, so a
 * stored number or seed cannot fail to parse later. Options are checked one at a time here; rules
 * between options are left to the caller, which should look at help and error first.
 */
#include "ToolOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace lumo::tools
{
namespace
{
    std::optional<double> parseFinite (const std::string& text)
    {
        // strtod skips leading blanks by itself, so " 5" would pass if blanks were not refused
        // first.
        if (text.empty() || text.find_first_of (" \t\n") != std::string::npos)
            return std::nullopt;

        char* end = nullptr;
        const double value = std::strtod (text.c_str(), &end);

        // The end test refuses trailing text, as in "12abc". strtod also reads "inf" and "nan" and
        // gives an infinity for "1e999"; isfinite refuses all three. "1e3" passes.
        if (end != text.c_str() + text.size() || ! std::isfinite (value))
            return std::nullopt;

        return value;
    }

    std::optional<std::uint64_t> parseUnsigned64 (const std::string& text)
    {
        // The largest value has 20 digits; leading zeros count towards that length. Seeds do not
        // go through parseFinite because a double holds every whole number exactly only up to
        // 2^53.
        if (text.empty() || text.size() > 20 || text.find_first_not_of ("0123456789") != std::string::npos)
            return std::nullopt;

        std::uint64_t value = 0;

        for (const char character : text)
        {
            const auto digit = static_cast<std::uint64_t> (character - '0');

            // Tested before multiplying, since unsigned overflow would wrap silently. With value
            // at 1844674407370955161, a digit of 5 makes the limit that same number and passes; a
            // 6 lowers the limit by one and is refused.
            if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10u)
                return std::nullopt;

            value = value * 10u + digit;
        }

        return value;
    }

    std::string plain (double value)
    {
        char text[32];
        std::snprintf (text, sizeof (text), "%g", value);
        return text;
    }

    /** The checked value's complaint, or an empty string when it is fine. */
    std::string checkValue (const OptionSpec& option, const std::string& value)
    {
        const auto notThis = ", not '" + value + "'";

        switch (option.kind)
        {
            case OptionSpec::Kind::number:
            {
                const auto number = parseFinite (value);
                if (! number || *number < option.lowest || *number > option.highest)
                    return option.name + " takes a number from " + plain (option.lowest) + " to " + plain (option.highest) + notThis;
                return {};
            }
            case OptionSpec::Kind::wholeNumber:
            {
                const auto number = parseFinite (value);
                // Whole is judged by value, not spelling: "512.0" and "5.12e2" both pass as 512.
                if (! number || *number != std::floor (*number) || *number < option.lowest || *number > option.highest)
                    return option.name + " takes a whole number from " + plain (option.lowest) + " to " + plain (option.highest) + notThis;
                return {};
            }
            case OptionSpec::Kind::seed:
                if (! parseUnsigned64 (value))
                    return option.name + " takes a whole number from 0 to 18446744073709551615" + notThis;
                return {};
            case OptionSpec::Kind::choice:
            {
                for (const auto& choice : option.choices)
                    if (choice == value)
                        return {};

                std::string list;
                for (std::size_t i = 0; i < option.choices.size(); ++i)
                    list += (i == 0 ? "" : (i + 1 == option.choices.size() ? " or " : ", ")) + option.choices[i];
                return option.name + " takes " + list + notThis;
            }
            case OptionSpec::Kind::text:
                if (value.empty())
                    return option.name + " needs a non-empty value";
                return {};
            case OptionSpec::Kind::flag:
                return {};
        }

        return {};
    }
} // namespace

std::optional<double> ParsedArguments::number (const std::string& name) const
{
    // An absent option and a text that is no number both give nullopt, and so does a flag, whose
    // stored text is empty.
    const auto found = given.find (name);
    return found == given.end() ? std::nullopt : parseFinite (found->second);
}

std::optional<std::uint64_t> ParsedArguments::seed (const std::string& name) const
{
    const auto found = given.find (name);
    return found == given.end() ? std::nullopt : parseUnsigned64 (found->second);
}

std::optional<std::string> ParsedArguments::text (const std::string& name) const
{
    const auto found = given.find (name);
    return found == given.end() ? std::nullopt : std::optional<std::string> (found->second);
}

ParsedArguments parseArguments (const std::vector<std::string>& arguments, const std::vector<OptionSpec>& specs,
                                bool positionalAllowed)
{
    ParsedArguments result;

    // Drops what was read before the mistake, so that a caller cannot act on half a command line.
    auto fail = [&result] (std::string message) {
        result.error = std::move (message);
        result.given.clear();
        result.positional.clear();
        return result;
    };

    // Searched before the main loop so that help wins over any mistake, even where --help stands
    // in the place of another option's value.
    for (const auto& arg : arguments)
        if (arg == "--help" || arg == "-h")
        {
            result.help = true;
            return result;
        }

    for (std::size_t i = 0; i < arguments.size(); ++i)
    {
        const auto& arg = arguments[i];

        // An empty argument and a lone "-" count as positional, while "-5" is looked up as an
        // option.
        if (arg.size() < 2 || arg[0] != '-')
        {
            if (! positionalAllowed)
                return fail ("unexpected argument '" + arg + "'");

            result.positional.push_back (arg);
            continue;
        }

        const OptionSpec* option = nullptr;
        for (const auto& candidate : specs)
            if (candidate.name == arg)
                option = &candidate;

        if (option == nullptr)
            return fail ("unknown option '" + arg + "'");

        if (option->kind == OptionSpec::Kind::flag)
        {
            result.given[arg] = {};
            continue;
        }

        if (i + 1 >= arguments.size())
            return fail (arg + " needs a value");

        // Advancing i here keeps the value from being read as an option itself: a text option
        // followed by "--plain" takes "--plain" as its value.
        const auto& value = arguments[++i];

        if (const auto complaint = checkValue (*option, value); ! complaint.empty())
            return fail (complaint);

        result.given[arg] = value;
    }

    return result;
}

std::string conflictMessage (const std::string& first, const std::string& second)
{
    return first + " and " + second + " cannot be used together";
}

int reportUsageError (const char* program, const std::string& message)
{
    std::fprintf (stderr, "%s: %s\nRun '%s --help' to see the options.\n", program, message.c_str(), program);
    return exitUsage;
}

void reportError (const char* program, const std::string& message)
{
    std::fprintf (stderr, "%s: %s\n", program, message.c_str());
}

} // namespace lumo::tools
