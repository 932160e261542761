// libFuzzer target for the settings file parser: any bytes must parse, read
// and change without a crash, and the text must survive unchanged where no
// change touched it.

#include "settings/inidocument.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    IniDocument document(bytes);
    check(document.toBytes() == bytes);

    // Names taken from the input itself reach the odd corners of matching.
    const qsizetype cut = bytes.indexOf('\n');
    const QString taken = QString::fromUtf8(cut < 0 ? bytes.left(16) : bytes.left(cut)).trimmed();
    for (const QString& section : { QStringLiteral("configuration"), QStringLiteral("apis"), taken }) {
        // The one pass over a section agrees with looking each key up.
        for (const IniDocument::Entry& entry : document.entries(section))
            check(document.value(section, entry.name) == entry.value);
        document.value(section, QStringLiteral("service"));
        document.value(section, taken);
    }

    // A write is read back, and a second parse of the result agrees.
    document.setValue(QStringLiteral("configuration"), QStringLiteral("service"), QStringLiteral("0"));
    check(document.value(QStringLiteral("configuration"), QStringLiteral("service")) == QStringLiteral("0"));
    document.setValue(QStringLiteral("apis"), QStringLiteral("home"), QStringLiteral("tw1:abc"));
    const IniDocument reparsed(document.toBytes());
    check(reparsed.value(QStringLiteral("configuration"), QStringLiteral("service")) == QStringLiteral("0"));
    check(reparsed.value(QStringLiteral("apis"), QStringLiteral("home")) == QStringLiteral("tw1:abc"));
    check(reparsed.toBytes() == document.toBytes());

    document.removeKey(QStringLiteral("apis"), QStringLiteral("home"));
    check(!document.value(QStringLiteral("apis"), QStringLiteral("home")).has_value());
    document.removeKey(taken, taken);
    return 0;
}
