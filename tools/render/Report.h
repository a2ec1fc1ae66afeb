#pragma once

#include "RenderJob.h"

#include <string>
#include <vector>

namespace lumo::render
{

/** The human-readable report of one rendered piece, several lines ending in a newline. */
std::string formatReportText (const RenderReport& report);

/** The report as one JSON object. A figure that does not exist (the loudness of silence, the
    period when no note was tracked) is null. The seed is a string: it may exceed 2^53. */
std::string formatReportJson (const RenderReport& report);

} // namespace lumo::render
