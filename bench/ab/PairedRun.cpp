// lumo_engine_ab A.so B.so [--channels C] [--weight W] [--pairs N] [--blocks K]
// (defaults: mono, weight 100, five rounds of the bass line, 40 blocks)
//
// Compares two builds of the engine (modules of EngineUnderTest.cpp) in one process: each pair
// runs K blocks of 256 frames through A and through B, in alternating order, on the same stretch
// of the bass line, going round the line. Prints each build's fastest and tenth-percentile ns per
// frame, and the ratio of B's time to A's: that of the sums over the stretches of each one's
// fastest run (the steadiest figure: a busy machine only ever slows a run down), the median over
// the pairs with its quartiles, and the ratio of the totals.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <numeric>
#include <string>
#include <vector>

namespace
{
struct Build
{
    int (*init) (int, double, int) = nullptr;
    double (*run) (int) = nullptr;
};

bool load (const char* path, Build& build)
{
    void* module = dlopen (path, RTLD_NOW | RTLD_LOCAL);

    if (module == nullptr)
    {
        std::fprintf (stderr, "lumo_engine_ab: cannot load %s: %s\n", path, dlerror());
        return false;
    }

    build.init = reinterpret_cast<int (*) (int, double, int)> (dlsym (module, "lumoAbInit"));
    build.run = reinterpret_cast<double (*) (int)> (dlsym (module, "lumoAbRun"));

    if (build.init == nullptr || build.run == nullptr)
    {
        std::fprintf (stderr, "lumo_engine_ab: %s is not an engine module\n", path);
        return false;
    }

    return true;
}

double at (std::vector<double> values, double fraction)
{
    std::sort (values.begin(), values.end());
    return values[static_cast<std::size_t> (fraction * static_cast<double> (values.size() - 1))];
}

int usage()
{
    std::fprintf (stderr, "usage: lumo_engine_ab A.so B.so [--channels C] [--weight W] [--pairs N] [--blocks K]\n");
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
        return usage();

    int channels = 1, pairs = 0, blocks = 40;
    double weight = 100.0;

    for (int i = 3; i + 1 < argc; i += 2)
    {
        const std::string option = argv[i];

        if (option == "--channels")
            channels = std::atoi (argv[i + 1]);
        else if (option == "--weight")
            weight = std::atof (argv[i + 1]);
        else if (option == "--pairs")
            pairs = std::atoi (argv[i + 1]); // 0 or less: the default
        else if (option == "--blocks")
            blocks = std::max (1, std::atoi (argv[i + 1]));
        else
            return usage();
    }

    Build a, b;

    if (! load (argv[1], a) || ! load (argv[2], b))
        return 1;

    const int stretches = a.init (channels, weight, blocks);

    if (b.init (channels, weight, blocks) != stretches)
    {
        std::fprintf (stderr, "lumo_engine_ab: the two builds render different bass lines\n");
        return 1;
    }

    pairs = pairs > 0 ? std::max (2, pairs) : 5 * stretches;

    for (int i = 0; i < stretches; ++i) // warm both up, a whole round
    {
        a.run (blocks);
        b.run (blocks);
    }

    std::vector<double> timesA, timesB, ratios;
    std::vector<double> fastestA (static_cast<std::size_t> (stretches), HUGE_VAL), fastestB (static_cast<std::size_t> (stretches), HUGE_VAL);

    for (int i = 0; i < pairs; ++i)
    {
        double ta = 0.0, tb = 0.0;

        if (i % 2 == 0)
        {
            ta = a.run (blocks);
            tb = b.run (blocks);
        }
        else
        {
            tb = b.run (blocks);
            ta = a.run (blocks);
        }

        timesA.push_back (ta);
        timesB.push_back (tb);
        ratios.push_back (tb / ta);
        const auto stretch = static_cast<std::size_t> (i % stretches);
        fastestA[stretch] = std::min (fastestA[stretch], ta);
        fastestB[stretch] = std::min (fastestB[stretch], tb);
    }

    // Stretches never visited (fewer pairs than stretches) drop out of the fastest-run ratio.
    double sumA = 0.0, sumB = 0.0;

    for (std::size_t s = 0; s < fastestA.size(); ++s)
        if (fastestA[s] < HUGE_VAL)
        {
            sumA += fastestA[s];
            sumB += fastestB[s];
        }

    const double perFrame = 1.0 / (blocks * 256.0);
    const double totalRatio = std::accumulate (timesB.begin(), timesB.end(), 0.0) / std::accumulate (timesA.begin(), timesA.end(), 0.0);
    std::printf ("channels %d weight %g: A %.2f (p10 %.2f) B %.2f (p10 %.2f) ns/frame; B/A fastest runs %.4f, median %.4f (quartiles %.4f %.4f), totals %.4f\n",
                 channels, weight, at (timesA, 0.0) * perFrame, at (timesA, 0.1) * perFrame, at (timesB, 0.0) * perFrame, at (timesB, 0.1) * perFrame,
                 sumB / sumA, at (ratios, 0.5), at (ratios, 0.25), at (ratios, 0.75), totalRatio);
    return 0;
}
