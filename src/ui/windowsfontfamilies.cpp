#include "ui/fontfamilies.h"

#include <QFontDatabase>

// Qt's font database on Windows lists the families alone at first and reads
// a family's fonts when it is asked for: asking whether a family is there
// does not read every font.
QStringList installedFontFamilies(const QStringList& families)
{
    QStringList found;
    for (const QString& family : families) {
        if (QFontDatabase::hasFamily(family))
            found << family;
    }
    return found;
}
