// Compares a rendered picture with its reference PNG in tests/pictures/reference. A pixel differs
// strongly when one of its channels differs by more than strongTolerance, faintly when by more
// than faintTolerance. The picture matches while at most maxStrongPixels differ strongly and at
// most maxFaintShare of all pixels differ faintly: antialiasing and glyph rasterising differences
// of a few pixels pass, while a missing text or shape, a changed colour (few pixels, strongly) or
// a missing shading (many pixels, faintly) fails.
//
// On a mismatch the rendered picture and a difference picture (strong differences red, faint ones
// yellow, the rest a dimmed copy of the reference) are written to the build's tests/pictures folder. With
// TANDRIX_UPDATE_PICTURES set, the rendered picture replaces the reference instead; look at the
// changed reference before committing it.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace picturetest
{

constexpr int strongTolerance = 40;
constexpr int maxStrongPixels = 12;
constexpr int faintTolerance = 8;
constexpr double maxFaintShare = 0.005;

inline juce::File referenceFolder() { return juce::File (TANDRIX_PICTURES_REFERENCE_DIR); }
inline juce::File outputFolder() { return juce::File (TANDRIX_PICTURES_OUTPUT_DIR); }

inline bool writePng (const juce::Image& image, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}

inline int channelDifference (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()), std::abs (a.getBlue() - b.getBlue()) });
}

struct Difference
{
    int strong = 0, faint = 0;
    juce::Image picture;
};

inline Difference compare (const juce::Image& rendered, const juce::Image& reference)
{
    Difference result;
    result.picture = juce::Image (juce::Image::RGB, rendered.getWidth(), rendered.getHeight(), true);

    for (int y = 0; y < rendered.getHeight(); ++y)
    {
        for (int x = 0; x < rendered.getWidth(); ++x)
        {
            const auto want = reference.getPixelAt (x, y);
            const auto d = channelDifference (rendered.getPixelAt (x, y), want);
            result.strong += d > strongTolerance ? 1 : 0;
            result.faint += d > faintTolerance ? 1 : 0;
            result.picture.setPixelAt (x, y, d > strongTolerance ? juce::Colours::red
                                           : (d > faintTolerance ? juce::Colours::yellow : want.withMultipliedBrightness (0.3f)));
        }
    }

    return result;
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

    const auto difference = compare (rendered, reference);
    const auto maxFaint = static_cast<int> (maxFaintShare * rendered.getWidth() * rendered.getHeight());

    if (difference.strong <= maxStrongPixels && difference.faint <= maxFaint)
        return ::testing::AssertionSuccess();

    const auto renderedFile = outputFolder().getChildFile (name + ".png");
    const auto differenceFile = outputFolder().getChildFile (name + "-diff.png");
    writePng (rendered, renderedFile);
    writePng (difference.picture, differenceFile);

    return ::testing::AssertionFailure() << difference.strong << " pixels differ strongly (at most " << maxStrongPixels << " may) and "
                                         << difference.faint << " faintly (at most " << maxFaint << ") from "
                                         << referenceFile.getFullPathName() << "; see " << renderedFile.getFullPathName()
                                         << " and " << differenceFile.getFullPathName();
}

} // namespace picturetest
