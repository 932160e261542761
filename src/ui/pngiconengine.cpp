#include "ui/pngiconengine.h"

#include <QApplication>
#include <QImageReader>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>

namespace {

// Only small sizes are kept: they are drawn again and again (the tray
// icon), where a large one is asked for once, when the window manager is
// given the window's icons.
constexpr int largestKept = 64;

} // namespace

PngIconEngine::PngIconEngine(QString pathPattern, QList<int> sizes)
    : m_pathPattern(std::move(pathPattern))
    , m_sizes(std::move(sizes))
{
    std::sort(m_sizes.begin(), m_sizes.end());
}

int PngIconEngine::bestSize(int wanted) const
{
    for (const int size : m_sizes) {
        if (size >= wanted)
            return size;
    }
    return m_sizes.isEmpty() ? 0 : m_sizes.back();
}

QPixmap PngIconEngine::fileAt(int size)
{
    if (const auto found = m_loaded.constFind(size); found != m_loaded.constEnd())
        return *found;
    // The format is named, so no other image plugin is loaded to guess it.
    QImageReader reader(m_pathPattern.arg(size), "png");
    const QPixmap pixmap = QPixmap::fromImage(reader.read());
    if (size <= largestKept)
        m_loaded.insert(size, pixmap);
    return pixmap;
}

QPixmap PngIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state)
{
    return scaledPixmap(size, mode, state, 1.0);
}

QPixmap PngIconEngine::scaledPixmap(const QSize& wanted, QIcon::Mode mode, QIcon::State, qreal scale)
{
    QPixmap pixmap = fileAt(bestSize(std::max(wanted.width(), wanted.height())));
    if (pixmap.isNull())
        return pixmap;
    // Like Qt's own icons: scaled down to fit, never up.
    if (pixmap.width() > wanted.width() || pixmap.height() > wanted.height())
        pixmap = pixmap.scaled(wanted, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (mode != QIcon::Normal) {
        QStyleOption option;
        option.palette = QApplication::palette();
        pixmap = QApplication::style()->generatedIconPixmap(mode, pixmap, &option);
    }
    pixmap.setDevicePixelRatio(scale);
    return pixmap;
}

void PngIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state)
{
    const qreal scale = painter->device()->devicePixelRatio();
    painter->drawPixmap(rect, scaledPixmap(rect.size() * scale, mode, state, scale));
}

QSize PngIconEngine::actualSize(const QSize& size, QIcon::Mode, QIcon::State)
{
    const int largest = m_sizes.isEmpty() ? 0 : m_sizes.back();
    return size.boundedTo(QSize(largest, largest));
}

QList<QSize> PngIconEngine::availableSizes(QIcon::Mode, QIcon::State)
{
    QList<QSize> sizes;
    for (const int size : m_sizes)
        sizes << QSize(size, size);
    return sizes;
}

QIconEngine* PngIconEngine::clone() const
{
    return new PngIconEngine(m_pathPattern, m_sizes);
}

QString PngIconEngine::key() const
{
    return QStringLiteral("PngIconEngine");
}
