#include "ui/fontfamilies.h"

#include <fontconfig/fontconfig.h>

#include <memory>

namespace {

struct PatternDeleter
{
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
struct ObjectSetDeleter
{
    void operator()(FcObjectSet* objects) const { FcObjectSetDestroy(objects); }
};
struct FontSetDeleter
{
    void operator()(FcFontSet* fonts) const { FcFontSetDestroy(fonts); }
};

// Whether fontconfig lists a font of the family: the fonts whose family
// names include it, compared as fontconfig compares them (case and blanks
// ignored), which are the fonts Qt registers under that name.
bool installed(const QString& family)
{
    const QByteArray name = family.toUtf8();
    const std::unique_ptr<FcPattern, PatternDeleter> pattern(FcPatternCreate());
    const std::unique_ptr<FcObjectSet, ObjectSetDeleter> objects(FcObjectSetCreate());
    if (!pattern || !objects
        || !FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(name.constData()))
        || !FcObjectSetAdd(objects.get(), FC_FAMILY))
        return false;
    const std::unique_ptr<FcFontSet, FontSetDeleter> fonts(FcFontList(nullptr, pattern.get(), objects.get()));
    return fonts && fonts->nfont > 0;
}

} // namespace

QStringList installedFontFamilies(const QStringList& families)
{
    QStringList found;
    for (const QString& family : families) {
        if (installed(family))
            found << family;
    }
    return found;
}
