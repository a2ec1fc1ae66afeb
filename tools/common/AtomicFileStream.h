#pragma once

// A JUCE output stream into an AtomicFile, for JUCE's audio and image writers. The stream does not
// own the file, so the caller can still commit it (and see every failed write) after a writer has
// deleted the stream.

#include "SafeFiles.h"

#include <juce_core/juce_core.h>

namespace lumo::tools
{

class AtomicFileStream final : public juce::OutputStream
{
public:
    explicit AtomicFileStream (AtomicFile& fileToWrite) : file (fileToWrite) {}

    void flush() override {}
    bool setPosition (juce::int64 position) override
    {
        return position >= 0 && file.setPosition (static_cast<std::uint64_t> (position));
    }
    juce::int64 getPosition() override { return static_cast<juce::int64> (file.position()); }
    bool write (const void* data, size_t numBytes) override { return file.write (data, numBytes); }

private:
    AtomicFile& file;
};

} // namespace lumo::tools
