#pragma once

#include "RenderJob.h"

#include <string>
#include <vector>

namespace lumo::render
{

/** The human-readable report of one rendered piece, several lines ending in a newline. */
std::string formatReportText (const RenderReport& report);

/** The report as one JSON object (non-finite figures, such as the loudness of silence, are null). */
std::string formatReportJson (const RenderReport& report);

/** Several reports as one JSON object: {"files": [ ... ]}. */
std::string formatReportsJson (const std::vector<RenderReport>& reports);

} // namespace lumo::render
