#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

namespace lumo::face
{

/** What lumo-face is asked to draw. */
struct FaceOptions
{
    juce::File out;
    int width = 840;
    int height = 627;
    float scale = 1.0f;
    float weight = 30.0f;
    bool plain = false;
    std::optional<float> stagePos;

    /** With --demo-frames: the number of animation frames at 60 per second while the built-in
        demo plays, written into outDir, every `every`-th of them kept, with a contact sheet. */
    std::optional<int> demoFrames;
    juce::File outDir;
    int every = 1;
};

/** The options, or the message saying what is wrong with them. */
struct ParsedOptions
{
    std::optional<FaceOptions> options;
    juce::String error;
    bool help = false;
};

/** Parses --out FILE.png, --size WxH, --scale S, --weight W, --plain, --stage-pos P,
    --demo-frames N, --out-dir DIR, --every K and --help, with the messages all the tools share. */
ParsedOptions parseFaceOptions (const juce::StringArray& args);

juce::String faceUsage();

} // namespace lumo::face
