/*
 * Encodes an image as an 8-bit PNG through libpng. The pixels are first packed into one gapless
 * buffer in the requested layout, then the file is opened and the rows are handed to libpng. The
 * channel count sets the row stride and the colour type tells libpng how many bytes to read per
 * row, so the two format switches must stay in step.
 */
#include "PngFile.h"

#include <png.h>

#include <cstdio>
#include <vector>

namespace lumo::artgen
{

namespace
{
    int channelsOf (PngFormat format)
    {
        switch (format)
        {
            case PngFormat::grey: return 1;
            case PngFormat::rgb: return 3;
            case PngFormat::rgba: return 4;
        }
        return 4;
    }

    int colourTypeOf (PngFormat format)
    {
        switch (format)
        {
            case PngFormat::grey: return PNG_COLOR_TYPE_GRAY;
            case PngFormat::rgb: return PNG_COLOR_TYPE_RGB;
            case PngFormat::rgba: return PNG_COLOR_TYPE_RGB_ALPHA;
        }
        // Reached only for a value outside the enum; it matches the four channels channelsOf falls
        // back to.
        return PNG_COLOR_TYPE_RGB_ALPHA;
    }

    std::vector<png_byte> packRows (const juce::Image& image, PngFormat format)
    {
        const int w = image.getWidth();
        const int h = image.getHeight();
        const int channels = channelsOf (format);
        // Sized exactly for the loop below, which advances one pointer and never skips padding:
        // 560 x 418 in rgba is 936320 bytes.
        std::vector<png_byte> bytes ((size_t) (w * h * channels));

        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
        auto* out = bytes.data();

        for (int y = 0; y < h; ++y)
        {
            for (int x = 0; x < w; ++x)
            {
                const auto c = data.getPixelColour (x, y); // straight alpha

                switch (format)
                {
                    case PngFormat::grey:
                        *out++ = c.getRed();
                        break;
                    case PngFormat::rgb:
                        *out++ = c.getRed();
                        *out++ = c.getGreen();
                        *out++ = c.getBlue();
                        break;
                    case PngFormat::rgba:
                        *out++ = c.getRed();
                        *out++ = c.getGreen();
                        *out++ = c.getBlue();
                        *out++ = c.getAlpha();
                        break;
                }
            }
        }
        return bytes;
    }

    // Kept apart so that no local is changed between setjmp and a libpng error.
    bool writeRows (png_structp png, png_infop info, FILE* fp, const png_byte* rows,
                    int w, int h, size_t stride, int colourType)
    {
        // setjmp returns 0 on the direct call; a libpng error in any call below jumps back here
        // with a non-zero value.
        if (setjmp (png_jmpbuf (png)) != 0)
            return false;

        png_init_io (png, fp);
        png_set_compression_level (png, 6);
        png_set_IHDR (png, info, (png_uint_32) w, (png_uint_32) h, 8, colourType,
                      PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info (png, info);

        for (int y = 0; y < h; ++y)
            png_write_row (png, rows + stride * (size_t) y);

        png_write_end (png, nullptr);
        return true;
    }
}

bool writePng (const juce::Image& image, PngFormat format, const juce::File& file)
{
    if (! image.isValid())
        return false;

    // The buffer is owned here rather than in writeRows, so a jump out of libpng skips no
    // destructor.
    const auto bytes = packRows (image, format);
    const int w = image.getWidth();
    const int h = image.getHeight();
    const auto stride = (size_t) (w * channelsOf (format));

    FILE* fp = std::fopen (file.getFullPathName().toRawUTF8(), "wb");
    if (fp == nullptr)
        return false;

    png_structp png = png_create_write_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct (png) : nullptr;
    const bool ok = info != nullptr && writeRows (png, info, fp, bytes.data(), w, h, stride, colourTypeOf (format));

    // Accepts null pointers, so this one call also cleans up after a failed create.
    png_destroy_write_struct (&png, &info);
    // fclose stands on the left so that the file is closed even when ok is false; buffered data
    // that cannot be written shows up in its result.
    return std::fclose (fp) == 0 && ok;
}

} // namespace lumo::artgen
