// Compares a rendered picture with its reference PNG in tests/pictures/reference. Two pixels
// differ when one of their channels differs by more than channelTolerance; the picture matches
// while at most maxDifferingPixels differ, so antialiasing and glyph rasterising differences of a
// few pixels pass while a missing text, shape or colour change fails.
//
// On a mismatch the rendered picture and a difference picture (differing pixels red, the rest a
// dimmed copy of the reference) are written to the build's tests/pictures folder. With
// TANDRIX_UPDATE_PICTURES set, the rendered picture replaces the reference instead; look at the
// changed reference before committing it.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace picturetest
{

constexpr int channelTolerance = 40;
constexpr int maxDifferingPixels = 12;

inline juce::File referenceFolder() { return juce::File (TANDRIX_PICTURES_REFERENCE_DIR); }
inline juce::File outputFolder() { return juce::File (TANDRIX_PICTURES_OUTPUT_DIR); }

inline bool writePng (const juce::Image& image, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}

inline bool pixelsDiffer (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) > channelTolerance
        || std::abs (a.getGreen() - b.getGreen()) > channelTolerance
        || std::abs (a.getBlue() - b.getBlue()) > channelTolerance;
}

// The number of differing pixels, and where they are in red over a dimmed reference.
inline int compare (const juce::Image& rendered, const juce::Image& reference, juce::Image& difference)
{
    difference = juce::Image (juce::Image::RGB, rendered.getWidth(), rendered.getHeight(), true);
    auto differing = 0;

    for (int y = 0; y < rendered.getHeight(); ++y)
    {
        for (int x = 0; x < rendered.getWidth(); ++x)
        {
            const auto want = reference.getPixelAt (x, y);
            const auto got = rendered.getPixelAt (x, y);
            const auto differs = pixelsDiffer (got, want);
            differing += differs ? 1 : 0;
            difference.setPixelAt (x, y, differs ? juce::Colours::red : want.withMultipliedBrightness (0.3f));
        }
    }

    return differing;
}

inline ::testing::AssertionResult matchesReference (const juce::Image& rendered, const std::string& name)
{
    const auto referenceFile = referenceFolder().getChildFile (name + ".png");

    if (std::getenv ("TANDRIX_UPDATE_PICTURES") != nullptr)
    {
        if (! writePng (rendered, referenceFile))
            return ::testing::AssertionFailure() << "could not write " << referenceFile.getFullPathName();
        return ::testing::AssertionSuccess();
    }

    const auto reference = juce::ImageFileFormat::loadFrom (referenceFile).convertedToFormat (juce::Image::RGB);

    if (! reference.isValid())
        return ::testing::AssertionFailure() << "no reference " << referenceFile.getFullPathName()
                                             << " (set TANDRIX_UPDATE_PICTURES to make it)";

    if (reference.getBounds() != rendered.getBounds())
        return ::testing::AssertionFailure() << "reference is " << reference.getWidth() << " x " << reference.getHeight()
                                             << ", rendered " << rendered.getWidth() << " x " << rendered.getHeight();

    juce::Image difference;
    const auto differing = compare (rendered, reference, difference);

    if (differing <= maxDifferingPixels)
        return ::testing::AssertionSuccess();

    const auto renderedFile = outputFolder().getChildFile (name + ".png");
    const auto differenceFile = outputFolder().getChildFile (name + "-diff.png");
    writePng (rendered, renderedFile);
    writePng (difference, differenceFile);

    return ::testing::AssertionFailure() << differing << " pixels differ from " << referenceFile.getFullPathName()
                                         << " (at most " << maxDifferingPixels << " may); see " << renderedFile.getFullPathName()
                                         << " and " << differenceFile.getFullPathName();
}

} // namespace picturetest
