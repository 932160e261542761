#pragma once

#include "service/statusbook.h"

#include <QIcon>
#include <QIconEngine>

// The mark before a key's row, drawn from shapes at whatever size and scale
// it is asked for, so that it stays sharp on every screen: a green disc with
// a tick (updated), a red disc with a cross (failed), a red disc with a bar
// (refused by the service), an amber disc with clock hands (waiting) and a
// grey ring (not updated yet). Shape and colour both tell the state apart.
class StatusMarkEngine : public QIconEngine
{
public:
    explicit StatusMarkEngine(StatusBook::Mark mark)
        : m_mark(mark)
    { }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    // size: in device pixels.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override;
    QIconEngine* clone() const override { return new StatusMarkEngine(m_mark); }
    QString key() const override { return QStringLiteral("tarnwick-status-mark"); }

    // The icon of a mark, made once.
    static QIcon icon(StatusBook::Mark mark);

private:
    void draw(QPainter& painter, const QRectF& rect, QIcon::Mode mode) const;

    const StatusBook::Mark m_mark;
};
