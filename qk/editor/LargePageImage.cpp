/*
 * Keeps the pixels of big images in a memory mapping of their own, placed so that the kernel can
 * back them with large pages. makeLargePageImage works out the byte size and, from largePageBytes
 * up, asks create for a mapping; smaller images and failed mappings get an ordinary software
 * image. The pixel data object owns its mapping until the last juce::Image referring to it lets
 * go, and serves JUCE through bitmap views and a software renderer context. clone goes back
 * through makeLargePageImage, so a copy follows the same choice.
 */
#include "qk/editor/LargePageImage.h"

#include <cstdint>
#include <cstring>

#if JUCE_LINUX
    #include <sys/mman.h>
#endif

namespace qk
{

namespace
{
    /** Pixels in a mapping of their own, aligned to a large page and marked for large pages; the
        mapping starts out cleared. Laid out as the software renderer's own images are. */
    class LargePagePixelData : public juce::ImagePixelData
    {
    public:
        // Takes ownership of the mapping; pixels must point into it, and mappingBytes must be the
        // length still mapped, as the destructor unmaps exactly that range.
        LargePagePixelData (juce::Image::PixelFormat format, int w, int h, void* mapping, size_t mappingBytes, juce::uint8* pixels)
            : juce::ImagePixelData (format, w, h), mapped (mapping), mappedBytes (mappingBytes), data (pixels),
              pixelStride (strideOf (format)), lineStride (lineStrideOf (format, w))
        {
        }

        ~LargePagePixelData() override
        {
#if JUCE_LINUX
            munmap (mapped, mappedBytes);
#else
            juce::ignoreUnused (mapped, mappedBytes);
#endif
        }

        static int strideOf (juce::Image::PixelFormat format)
        {
            return format == juce::Image::RGB ? 3 : (format == juce::Image::ARGB ? 4 : 1);
        }

        // Rounds a row up to a multiple of four bytes: an RGB row of 5 pixels needs 15 bytes and
        // takes 16.
        static int lineStrideOf (juce::Image::PixelFormat format, int w) { return (strideOf (format) * juce::jmax (1, w) + 3) & ~3; }

        static size_t bytesFor (juce::Image::PixelFormat format, int w, int h)
        {
            return static_cast<size_t> (lineStrideOf (format, w)) * static_cast<size_t> (juce::jmax (1, h));
        }

        /** Returns nullptr where no such mapping can be made. */
        static LargePagePixelData* create (juce::Image::PixelFormat format, int w, int h)
        {
#if JUCE_LINUX && defined(MADV_HUGEPAGE)
            const auto bytes = bytesFor (format, w, h);
            const auto pageSize = static_cast<size_t> (4096);
            // Whole pages, so that aligned + used is a page boundary, as munmap needs for the
            // start of the tail.
            const auto used = (bytes + pageSize - 1) / pageSize * pageSize;

            // Room to move the start onto a large page's boundary; what lies around it is unmapped.
            const auto reserved = used + largePageBytes;
            auto* mapping = mmap (nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

            if (mapping == MAP_FAILED)
                return nullptr;

            const auto address = reinterpret_cast<std::uintptr_t> (mapping);
            const auto aligned = (address + largePageBytes - 1) / largePageBytes * largePageBytes;
            const auto head = aligned - address;
            // Head and tail together make up the extra large page. If the mapping starts 0.5 MiB
            // past a boundary, head is 1.5 MiB and tail 0.5 MiB.
            const auto tail = reserved - head - used;

            if (head > 0)
                munmap (mapping, head);

            if (tail > 0)
                munmap (reinterpret_cast<void*> (aligned + used), tail);

            // Only advice: without large pages the pixels are on ordinary ones.
            madvise (reinterpret_cast<void*> (aligned), used, MADV_HUGEPAGE);
            return new LargePagePixelData (format, w, h, reinterpret_cast<void*> (aligned), used, reinterpret_cast<juce::uint8*> (aligned));
#else
            juce::ignoreUnused (format, w, h);
            return nullptr;
#endif
        }

        std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override
        {
            // Drawing through the context changes the pixels, so listeners holding something
            // derived from them are told beforehand.
            sendDataChangeMessage();
            return std::make_unique<juce::LowLevelGraphicsSoftwareRenderer> (juce::Image (*this));
        }

        void initialiseBitmapData (juce::Image::BitmapData& bitmap, int x, int y, juce::Image::BitmapData::ReadWriteMode mode) override
        {
            // The pixel at x, y must lie inside the image, since nothing is checked here. In an
            // ARGB image 1024 wide, pixel (2, 1) is at 2 * 4 + 1 * 4096 = 4104.
            const auto offset = static_cast<size_t> (x) * static_cast<size_t> (pixelStride) + static_cast<size_t> (y) * static_cast<size_t> (lineStride);
            bitmap.data = data + offset;
            bitmap.size = bytesFor (pixelFormat, width, height) - offset;
            bitmap.pixelFormat = pixelFormat;
            bitmap.lineStride = lineStride;
            bitmap.pixelStride = pixelStride;

            if (mode != juce::Image::BitmapData::readOnly)
                sendDataChangeMessage();
        }

        Ptr clone() override
        {
            // Not cleared, because the copy overwrites every byte. One memcpy is enough only
            // because an ordinary software image, the result when mapping fails, has the same line
            // stride.
            auto copy = makeLargePageImage (pixelFormat, width, height, false);
            const juce::Image::BitmapData to (copy, juce::Image::BitmapData::writeOnly);
            std::memcpy (to.data, data, bytesFor (pixelFormat, width, height));
            return copy.getPixelData();
        }

        std::unique_ptr<juce::ImageType> createType() const override { return std::make_unique<juce::SoftwareImageType>(); }

    private:
        void* mapped;
        size_t mappedBytes;
        juce::uint8* data;
        const int pixelStride, lineStride;

        JUCE_DECLARE_NON_COPYABLE (LargePagePixelData)
    };
} // namespace

juce::Image makeLargePageImage (juce::Image::PixelFormat format, int width, int height, bool clearImage)
{
    // An ARGB image of 1024 x 512 is exactly 2 MiB and qualifies; one of 1023 x 512 does not.
    if (width > 0 && height > 0 && LargePagePixelData::bytesFor (format, width, height) >= largePageBytes)
        if (auto* pixels = LargePagePixelData::create (format, width, height))
            return juce::Image (*pixels); // a fresh mapping is already clear

    return juce::Image (format, width, height, clearImage, juce::SoftwareImageType());
}

bool hasLargePageAllocation (const juce::Image& image)
{
    // Tells which allocation was used, not whether the kernel granted large pages. A null image
    // gives false.
    return dynamic_cast<const LargePagePixelData*> (image.getPixelData()) != nullptr;
}

} // namespace qk
