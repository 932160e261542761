/*
 * Checks PngIconEngine through QIcon. The pattern's %1 is replaced by each listed pixel size to
 * name one PNG per size, and pixmap() chooses a file by the device size asked for.
 */
#include "ui/pngiconengine.h"

#include <QIcon>
#include <QImage>
#include <QTest>

// The program's icon, read file by file as sizes are asked for.
class TestPngIconEngine : public QObject
{
    Q_OBJECT

    static QIcon programIcon()
    {
        return QIcon(
            new PngIconEngine(QStringLiteral(":/icons/tarnwick-%1.png"), { 16, 24, 32, 48, 64, 128, 256 }));
    }

private slots:
    void pixmapForSize_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<int>("expectedPixels");
        QTest::addColumn<int>("exactFile"); // the file shown as it is, 0 when scaled

        QTest::newRow("a file's own size") << 24 << 1.0 << 24 << 24;
        // 20 px lies between the 16 and 24 files, so the 24 file is scaled down to 20 and no file
        // matches exactly.
        QTest::newRow("between two files: the larger, scaled down") << 20 << 1.0 << 20 << 0;
        // 32 logical pixels at scale 2.0 are 64 device pixels, so the 64 file is used unscaled and
        // carries ratio 2.
        QTest::newRow("HiDPI: the file of the device size") << 32 << 2.0 << 64 << 64;
        // 512 exceeds the largest file, so the 256 file is returned at its own size.
        QTest::newRow("beyond the largest: not scaled up") << 512 << 1.0 << 256 << 256;
    }
    void pixmapForSize()
    {
        QFETCH(int, size);
        QFETCH(qreal, scale);
        QFETCH(int, expectedPixels);
        QFETCH(int, exactFile);

        const QPixmap pixmap = programIcon().pixmap(QSize(size, size), scale);
        QCOMPARE(pixmap.size(), QSize(expectedPixels, expectedPixels));
        QCOMPARE(pixmap.devicePixelRatio(), scale);
        // Only rows that name a file compare pixels; scaled rows check just size and ratio.
        if (exactFile) {
            QPixmap file(QStringLiteral(":/icons/tarnwick-%1.png").arg(exactFile));
            file.setDevicePixelRatio(scale);
            QCOMPARE(pixmap.toImage(), file.toImage());
        }
    }

    void offersEveryFileSize()
    {
        QCOMPARE(programIcon().availableSizes(),
            (QList<QSize> {
                { 16, 16 }, { 24, 24 }, { 32, 32 }, { 48, 48 }, { 64, 64 }, { 128, 128 }, { 256, 256 } }));
    }
};

QTEST_MAIN(TestPngIconEngine)
#include "tst_pngiconengine.moc"
