/*
 * Sorts a source's identifier table into one face description and a map of pieces, and keeps
 * finished stores in a shared cache. The constructor runs over the table three times, twice for
 * JSON and once for PNG, with both loaders parsing each identifier and skipping null ones. Later
 * lookups read only the map built here.
 */
#include "qk/art/ArtStore.h"

#include "qk/art/ArtResourceName.h"
#include "common/text/Utf8Check.h"

namespace qk
{

namespace
{
    bool isComplete (const ArtSource& source)
    {
        return source.resourceNames != nullptr && source.resourceCount > 0 && source.findResource != nullptr;
    }

    const char* findBytes (const ArtSource& source, const char* identifier, int& size)
    {
        // Zeroed first, so a lookup that leaves the size untouched counts as finding nothing.
        size = 0;
        auto* data = source.findResource (identifier, size);
        return (data != nullptr && size > 0) ? data : nullptr;
    }
} // namespace

ArtStore::ArtStore (const ArtSource& source)
{
    if (! isComplete (source))
        return;

    // A later document overrides an earlier one, so "common" must go first for the values in "art"
    // to win.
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
            // "knob_png" and "knob2x_png" both arrive at "knob", filling scales 1 and 2 of a
            // single piece.
            auto& piece = pieces[name.base];

            // The map's operator[] inserts a null pointer for a new name. It has to be filled at
            // once, because find() and releaseImages() dereference entries unchecked.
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
    // Held weakly, so this static does not itself keep the cache alive.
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

    // The address alone is the key: a later source with the same table but another count or lookup
    // still gets the first store.
    auto& store = stores[static_cast<const void*> (source.resourceNames)];

    if (store == nullptr)
        store = std::make_unique<ArtStore> (source);

    return store.get();
}

} // namespace qk
