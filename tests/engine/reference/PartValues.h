#pragma once

namespace lumo::reference
{

/** What the engine has learned about the bass part it is given; saved with the project.

    levelDb  learned mean-square level of the part, dB
    seconds  seconds of signal that level rests on, 0 to 10 (0 means nothing learned)
    matchDb  learned loudness-match correction, dB
*/
struct PartValues
{
    double levelDb = 0.0;
    double seconds = 0.0;
    double matchDb = 0.0;
};

} // namespace lumo::reference
