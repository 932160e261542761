#include "ui/anchor.h"

#include <QEvent>
#include <QWidget>

#include <optional>

namespace {

class RightAnchor : public QObject
{
public:
    explicit RightAnchor(QWidget* widget)
        : QObject(widget)
        , m_widget(widget)
    {
        widget->parentWidget()->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Resize || watched != m_widget->parentWidget())
            return false;
        const int parentWidth = m_widget->parentWidget()->width();
        if (!m_rightMargin)
            m_rightMargin = parentWidth - m_widget->x() - m_widget->width();
        m_widget->move(parentWidth - *m_rightMargin - m_widget->width(), m_widget->y());
        return false;
    }

private:
    QWidget* m_widget;
    std::optional<int> m_rightMargin;
};

} // namespace

void anchorTopRight(QWidget* widget)
{
    new RightAnchor(widget);
}
