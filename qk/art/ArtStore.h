#pragma once

#include "qk/art/ArtPiece.h"
#include "qk/art/ArtSource.h"
#include "qk/art/FaceDescription.h"

#include <map>
#include <memory>

namespace qk
{

/** Every art piece and face description document one ArtSource offers, indexed by piece name.

    Built once (the "common" documents before the "art" ones, whatever the table's order, then
    the pieces in table order); nothing is decoded while building. Apart from its pieces' decoded
    images a store never changes afterwards. Message thread only.
*/
class ArtStore
{
public:
    /** Indexes the source; an incomplete source (no table, no count or no lookup) gives an empty store. */
    explicit ArtStore (const ArtSource& source);

    /** The piece of exactly this name (case-sensitive), or null when there is none or it holds no bytes. */
    ArtPiece* find (const juce::String& name) const;

    /** The face description documents, "common" first. */
    const FaceDescription& getDescription() const noexcept { return description; }

    /** The names of all pieces, in name order. */
    juce::StringArray getPieceNames() const;

    /** Drops every decoded image of every piece; returns the bytes freed at 4 per pixel. */
    juce::int64 releaseImages();

private:
    void loadDocuments (const ArtSource& source, const juce::String& baseName);
    void loadPieces (const ArtSource& source);

    std::map<juce::String, std::unique_ptr<ArtPiece>> pieces;
    FaceDescription description;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ArtStore)
};

//==============================================================================
/** The process-wide cache of art stores, shared by every open editor of the plug-in.

    An editor takes shared() for its whole life; the cache, its stores and every decoded image go
    when the last holder lets go, and the next editor builds them afresh.

    Message thread only. The locks guard only the sharing between editors: a spin lock around the
    process-wide weak pointer, and the cache's critical section around finding or building a store.
*/
class ArtStoreCache
{
public:
    /** Use shared(); a cache made directly is a private cache of its own. */
    ArtStoreCache() = default;

    /** The live process-wide cache, or a new empty one when none is alive. */
    static std::shared_ptr<ArtStoreCache> shared();

    /** The store for this source (identified by its resourceNames address), built on first request.
        Never null; valid while the caller holds its shared_ptr to the cache. */
    ArtStore* storeFor (const ArtSource& source);

private:
    juce::CriticalSection lock;
    std::map<const void*, std::unique_ptr<ArtStore>> stores;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ArtStoreCache)
};

} // namespace qk
