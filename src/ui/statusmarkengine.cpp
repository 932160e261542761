/*
 * Draws each status mark from vector shapes on a 16 x 16 grid scaled to the asked rectangle, so
 * one drawing routine serves both direct painting and pixmaps at any device scale. paint hands the
 * caller's painter to draw, while pixmap and scaledPixmap render into a transparent image and tag
 * it with the scale. The NotYet mark is a bare grey ring and returns early; the other marks get a
 * filled disc with a white glyph. icon keeps one QIcon per mark in a function-static hash, so each
 * mark's engine is made once.
 */
#include "ui/statusmarkengine.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>

namespace {

// Failed and Refused share red and tell apart by glyph; NotYet falls to the grey after the switch.
QColor colourOf(StatusBook::Mark mark)
{
    switch (mark) {
    case StatusBook::Mark::Updated:
        return QColor(0x2e, 0x7d, 0x32);
    case StatusBook::Mark::Failed:
    case StatusBook::Mark::Refused:
        return QColor(0xc6, 0x28, 0x28);
    case StatusBook::Mark::Waiting:
        return QColor(0xe6, 0x8a, 0x00);
    case StatusBook::Mark::NotYet:
        break;
    }
    return QColor(0x80, 0x80, 0x80);
}

} // namespace

void StatusMarkEngine::draw(QPainter& painter, const QRectF& rect, QIcon::Mode mode) const
{
    const qreal side = std::min(rect.width(), rect.height());
    // An empty rectangle draws nothing, and save has not yet been called, so there is nothing to
    // restore.
    if (side <= 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (mode == QIcon::Disabled)
        painter.setOpacity(0.45);
    // In units of a 16 x 16 square, centred in the rectangle.
    painter.translate(rect.center().x() - side / 2, rect.center().y() - side / 2);
    // Example: a 32 x 20 rectangle at the origin gives side 20, an offset of (6, 0) and a scale of
    // 1.25, centring the square horizontally.
    painter.scale(side / 16, side / 16);

    const QColor colour = colourOf(m_mark);
    if (m_mark == StatusBook::Mark::NotYet) {
        painter.setPen(QPen(colour, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF(2, 2, 12, 12));
        // Restored before the early return so the caller's painter state is left as it was.
        painter.restore();
        return;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(1, 1, 14, 14));

    QPen glyph(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(glyph);
    painter.setBrush(Qt::NoBrush);
    switch (m_mark) {
    case StatusBook::Mark::Updated: {
        QPainterPath tick;
        tick.moveTo(4.5, 8.3);
        tick.lineTo(7, 10.8);
        tick.lineTo(11.5, 5.5);
        painter.drawPath(tick);
        break;
    }
    case StatusBook::Mark::Failed:
        painter.drawLine(QPointF(5.2, 5.2), QPointF(10.8, 10.8));
        painter.drawLine(QPointF(10.8, 5.2), QPointF(5.2, 10.8));
        break;
    case StatusBook::Mark::Refused:
        // glyph is a local copy, so setPen must be called again for the new width and cap to take
        // effect.
        glyph.setWidth(2.4);
        glyph.setCapStyle(Qt::FlatCap);
        painter.setPen(glyph);
        painter.drawLine(QPointF(4, 8), QPointF(12, 8));
        break;
    case StatusBook::Mark::Waiting:
        glyph.setWidth(1.6);
        painter.setPen(glyph);
        painter.drawLine(QPointF(8, 8), QPointF(8, 4.2));
        painter.drawLine(QPointF(8, 8), QPointF(10.8, 9.6));
        break;
    // Already handled by the early return above.
    case StatusBook::Mark::NotYet:
        break;
    }
    painter.restore();
}

void StatusMarkEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State)
{
    // Drawn straight onto the painter's device, at its own scale.
    draw(*painter, rect, mode);
}

QPixmap StatusMarkEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state)
{
    return scaledPixmap(size, mode, state, 1.0);
}

QPixmap StatusMarkEngine::scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The painter's scope closes before fromImage, so painting on the image has ended when it
        // is converted.
        QPainter painter(&image);
        // The size is in device pixels, so the mark fills the whole image; the scale only sets the
        // logical size, e.g. 32 x 32 at 2.0 is 16 x 16.
        draw(painter, QRectF(QPointF(0, 0), size), mode);
    }
    QPixmap pixmap = QPixmap::fromImage(std::move(image));
    pixmap.setDevicePixelRatio(scale);
    return pixmap;
}

QIcon StatusMarkEngine::icon(StatusBook::Mark mark)
{
    // Keyed by the mark's integer value; the first call for a mark builds its icon, and later
    // calls return a copy of the cached one.
    static QHash<int, QIcon> icons;
    const auto found = icons.constFind(static_cast<int>(mark));
    if (found != icons.constEnd())
        return *found;
    return *icons.insert(static_cast<int>(mark), QIcon(new StatusMarkEngine(mark)));
}
