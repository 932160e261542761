#pragma once

#include <QHash>
#include <QIconEngine>
#include <QList>
#include <QPixmap>

// An icon drawn from square PNG files of fixed sizes, each read only when a
// size near it is first asked for. QIcon::addFile decodes every file at once
// and probes each through every image plugin; the program's icon comes in
// sizes up to 256 px, of which a desktop mostly wants one or two.
class PngIconEngine : public QIconEngine
{
public:
    // pathPattern: a path with "%1" for the size in pixels.
    PngIconEngine(QString pathPattern, QList<int> sizes);

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    // size: in device pixels.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override;
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override;
    QIconEngine* clone() const override;
    QString key() const override;

private:
    // The smallest size that covers the wanted one, else the largest.
    int bestSize(int wanted) const;
    QPixmap fileAt(int size);

    QString m_pathPattern;
    QList<int> m_sizes; // ascending
    QHash<int, QPixmap> m_loaded;
};
