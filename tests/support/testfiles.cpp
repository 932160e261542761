/*
 * contentsOf returns "<missing>" for a file it cannot read. writeFile checks with QVERIFY and
 * QCOMPARE, which fail the test but return only from writeFile.
 */
#include "support/testfiles.h"

#include <QFile>
#include <QTest>

QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}
