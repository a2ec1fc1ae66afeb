#include "qk/art/ArtStore.h"

#include "qk/art/ArtResourceName.h"

namespace qk
{

namespace
{
    /** True if the bytes up to `size` (or an earlier NUL) are well-formed UTF-8: no stray or
        truncated sequences, no overlong forms (an encoded NUL), no surrogates, nothing above
        U+10FFFF. JUCE's strings trust their UTF-8 and read past the end of anything else, and
        its own check lets overlong forms through. */
    bool isWellFormedUtf8 (const char* text, int size)
    {
        const auto* bytes = reinterpret_cast<const unsigned char*> (text);

        for (int i = 0; i < size && bytes[i] != 0;)
        {
            const auto lead = bytes[i];
            const int extra = lead < 0x80 ? 0 : lead >= 0xc2 && lead <= 0xdf ? 1 : lead >= 0xe0 && lead <= 0xef ? 2 : lead >= 0xf0 && lead <= 0xf4 ? 3 : -1;

            if (extra < 0 || i + extra >= size)
                return false;

            for (int k = 1; k <= extra; ++k)
                if ((bytes[i + k] & 0xc0) != 0x80)
                    return false;

            const auto second = extra > 0 ? bytes[i + 1] : 0;

            if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second >= 0xa0) || (lead == 0xf0 && second < 0x90) || (lead == 0xf4 && second >= 0x90))
                return false;

            i += extra + 1;
        }

        return true;
    }

    bool isComplete (const ArtSource& source)
    {
        return source.resourceNames != nullptr && source.resourceCount > 0 && source.findResource != nullptr;
    }

    const char* findBytes (const ArtSource& source, const char* identifier, int& size)
    {
        size = 0;
        auto* data = source.findResource (identifier, size);
        return (data != nullptr && size > 0) ? data : nullptr;
    }
} // namespace

ArtStore::ArtStore (const ArtSource& source)
{
    if (! isComplete (source))
        return;

    loadDocuments (source, "common");
    loadDocuments (source, "art");
    loadPieces (source);
}

void ArtStore::loadDocuments (const ArtSource& source, const juce::String& baseName)
{
    for (int i = 0; i < source.resourceCount; ++i)
    {
        auto* identifier = source.resourceNames[i];

        if (identifier == nullptr)
            continue;

        const auto name = parseArtResourceName (juce::CharPointer_UTF8 (identifier));

        if (! name.valid || name.extension != "json" || name.base != baseName)
            continue;

        int size = 0;

        // Text that is not well-formed UTF-8 is no description.
        if (auto* data = findBytes (source, identifier, size))
            if (isWellFormedUtf8 (data, size))
                description.addDocument (juce::String::fromUTF8 (data, size));
    }
}

void ArtStore::loadPieces (const ArtSource& source)
{
    for (int i = 0; i < source.resourceCount; ++i)
    {
        auto* identifier = source.resourceNames[i];

        if (identifier == nullptr)
            continue;

        const auto name = parseArtResourceName (juce::CharPointer_UTF8 (identifier));

        if (! name.valid || name.extension != "png")
            continue;

        int size = 0;

        if (auto* data = findBytes (source, identifier, size))
        {
            auto& piece = pieces[name.base];

            if (piece == nullptr)
                piece = std::make_unique<ArtPiece>();

            piece->addVariant (name.scale, data, size);
        }
    }
}

ArtPiece* ArtStore::find (const juce::String& name) const
{
    const auto found = pieces.find (name);

    if (found == pieces.end() || found->second->getMaxScale() < 1)
        return nullptr;

    return found->second.get();
}

juce::StringArray ArtStore::getPieceNames() const
{
    juce::StringArray names;

    for (auto& entry : pieces)
        names.add (entry.first);

    return names;
}

juce::int64 ArtStore::releaseImages()
{
    juce::int64 freed = 0;

    for (auto& entry : pieces)
        freed += entry.second->releaseImages();

    return freed;
}

//==============================================================================
std::shared_ptr<ArtStoreCache> ArtStoreCache::shared()
{
    static juce::SpinLock sharingLock;
    static std::weak_ptr<ArtStoreCache> current;

    const juce::SpinLock::ScopedLockType sl (sharingLock);

    if (auto live = current.lock())
        return live;

    auto created = std::make_shared<ArtStoreCache>();
    current = created;
    return created;
}

ArtStore* ArtStoreCache::storeFor (const ArtSource& source)
{
    const juce::ScopedLock sl (lock);

    auto& store = stores[static_cast<const void*> (source.resourceNames)];

    if (store == nullptr)
        store = std::make_unique<ArtStore> (source);

    return store.get();
}

} // namespace qk
