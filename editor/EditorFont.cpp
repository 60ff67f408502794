#include "EditorFont.h"

#include "FallbackTypeface.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <iterator>
#include <memory>

namespace corvane
{
namespace
{
    // A kanji, a hiragana and a katakana: a face that has all three is taken to cover Japanese text.
    constexpr juce::juce_wchar japaneseProbes[] = { 0x6f22, 0x3042, 0x30a2 };

    // A fontconfig character set, shared by the coverage function that tests against it.
    struct CharSet
    {
        explicit CharSet (FcCharSet* set) : chars (set != nullptr ? FcCharSetCopy (set) : nullptr) {}
        ~CharSet() { if (chars != nullptr) FcCharSetDestroy (chars); }
        CharSet (const CharSet&) = delete;
        CharSet& operator= (const CharSet&) = delete;

        bool has (juce::juce_wchar c) const { return chars != nullptr && FcCharSetHasChar (chars, static_cast<FcChar32> (c)) != FcFalse; }

        FcCharSet* chars;
    };

    struct Match
    {
        juce::String family, file;
        int index = 0;
        std::shared_ptr<CharSet> chars;
    };

    // The face fontconfig picks for a pattern, after its own substitutions.
    Match bestMatch (FcPattern* pattern)
    {
        Match result;
        FcConfigSubstitute (nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute (pattern);

        auto outcome = FcResultNoMatch;
        FcPattern* match = FcFontMatch (nullptr, pattern, &outcome);

        if (match == nullptr)
            return result;

        FcChar8* text = nullptr;
        FcCharSet* chars = nullptr;

        if (FcPatternGetString (match, FC_FAMILY, 0, &text) == FcResultMatch)
            result.family = juce::String::fromUTF8 (reinterpret_cast<const char*> (text));
        if (FcPatternGetString (match, FC_FILE, 0, &text) == FcResultMatch)
            result.file = juce::String::fromUTF8 (reinterpret_cast<const char*> (text));
        FcPatternGetInteger (match, FC_INDEX, 0, &result.index);
        if (FcPatternGetCharSet (match, FC_CHARSET, 0, &chars) == FcResultMatch)
            result.chars = std::make_shared<CharSet> (chars);

        FcPatternDestroy (match);
        return result;
    }

    Match matchFamily (const juce::String& family, bool bold)
    {
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString (pattern, FC_FAMILY, reinterpret_cast<const FcChar8*> (family.toRawUTF8()));
        FcPatternAddInteger (pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
        auto result = bestMatch (pattern);
        FcPatternDestroy (pattern);
        return result;
    }

    Match matchJapanese()
    {
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString (pattern, FC_FAMILY, reinterpret_cast<const FcChar8*> ("sans-serif"));

        FcLangSet* languages = FcLangSetCreate();
        FcLangSetAdd (languages, reinterpret_cast<const FcChar8*> ("ja"));
        FcPatternAddLangSet (pattern, FC_LANG, languages);
        FcLangSetDestroy (languages);

        FcCharSet* wanted = FcCharSetCreate();
        for (const auto c : japaneseProbes)
            FcCharSetAddChar (wanted, static_cast<FcChar32> (c));
        FcPatternAddCharSet (pattern, FC_CHARSET, wanted);
        FcCharSetDestroy (wanted);

        auto result = bestMatch (pattern);
        FcPatternDestroy (pattern);

        // Without a CJK face installed fontconfig still answers with its best Latin face.
        const auto coversJapanese = result.chars != nullptr
                                 && std::all_of (std::begin (japaneseProbes), std::end (japaneseProbes),
                                                 [&result] (juce::juce_wchar c) { return result.chars->has (c); });
        return coversJapanese ? result : Match {};
    }

    juce::Typeface::Ptr loadTypeface (const Match& match)
    {
        // JUCE's own list of installed fonts opens the face from its file as glyphs are needed;
        // a face it does not list (JUCE lists no font collections, .ttc, nor fonts outside the
        // folders it scans) is read whole into memory, which JUCE can do for a file's first face only.
        if (auto typeface = juce::Font (match.family, 10.0f, juce::Font::plain).getTypefacePtr();
            typeface != nullptr && typeface->getName() == match.family)
            return typeface;

        juce::MemoryBlock data;

        if (match.index == 0 && juce::File (match.file).loadFileAsData (data) && data.getSize() > 0)
            return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());

        return nullptr;
    }

    // The editor's two typefaces, made once per run of JUCE's GUI side and released with it.
    class EditorTypefaces : public juce::DeletedAtShutdown
    {
    public:
        EditorTypefaces()
        {
            FcInit();
            const auto japanese = matchJapanese();
            const auto fallback = japanese.file.isNotEmpty() ? loadTypeface (japanese) : nullptr;

            if (fallback != nullptr)
                fallbackFile = japanese.file;

            plain = withFallback (false, fallback, japanese.chars);
            bold = withFallback (true, fallback, japanese.chars);
        }

        ~EditorTypefaces() override { clearSingletonInstance(); }

        juce::Font font (float height, bool isBold) const
        {
            return juce::Font (isBold ? bold : plain).withHeight (height);
        }

        juce::String fallbackFile;

        JUCE_DECLARE_SINGLETON (EditorTypefaces, false)

    private:
        static juce::Typeface::Ptr withFallback (bool isBold, juce::Typeface::Ptr fallback, std::shared_ptr<CharSet> fallbackChars)
        {
            auto primary = juce::Font (juce::Font::getDefaultSansSerifFontName(), 10.0f, isBold ? juce::Font::bold : juce::Font::plain)
                               .getTypefacePtr();

            if (fallback == nullptr || primary == nullptr)
                return primary;

            // The primary's own coverage, when fontconfig knows the very face JUCE chose; otherwise
            // only characters from the CJK blocks on go to the fallback.
            const auto own = matchFamily (primary->getName(), isBold);
            std::shared_ptr<CharSet> primaryChars = own.family == primary->getName() ? own.chars : nullptr;

            auto primaryCovers = [primaryChars] (juce::juce_wchar c)
            {
                return primaryChars != nullptr ? primaryChars->has (c) : c < 0x2e80;
            };
            auto fallbackCovers = [fallbackChars] (juce::juce_wchar c) { return fallbackChars->has (c); };

            return new FallbackTypeface (primary, primaryCovers, fallback, fallbackCovers);
        }

        juce::Typeface::Ptr plain, bold;
    };

    JUCE_IMPLEMENT_SINGLETON (EditorTypefaces)
}

juce::Font font (float height, bool bold)
{
    return EditorTypefaces::getInstance()->font (height, bold);
}

juce::String cjkFallbackFile()
{
    return EditorTypefaces::getInstance()->fallbackFile;
}

} // namespace corvane
