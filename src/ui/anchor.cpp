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
        , m_designWindowWidth(widget->window()->width())
    {
        widget->parentWidget()->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Resize || watched != m_widget->parentWidget())
            return false;
        const int parentWidth = m_widget->parentWidget()->width();
        // A tab page is laid out first when its tab is first opened, by then
        // perhaps in a window made wider: the distance is the one the parent
        // has at the window's design width, which it follows one for one.
        if (!m_rightMargin) {
            const int widened = m_widget->window()->width() - m_designWindowWidth;
            m_rightMargin = parentWidth - widened - m_widget->x() - m_widget->width();
        }
        m_widget->move(parentWidth - *m_rightMargin - m_widget->width(), m_widget->y());
        return false;
    }

private:
    QWidget* m_widget;
    const int m_designWindowWidth;
    std::optional<int> m_rightMargin;
};

} // namespace

void anchorTopRight(QWidget* widget)
{
    new RightAnchor(widget);
}
