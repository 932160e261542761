#include "ui/tray.h"

#include "ui/desktopnotifications.h"
#include "ui/trayclicks.h"
#include "ui/trayhostwatch.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTimer>

namespace {

constexpr int embeddingGraceMs = 1000;
constexpr int balloonTimeoutMs = 10000;

TrayActivation activationOf(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        return TrayActivation::Trigger;
    case QSystemTrayIcon::DoubleClick:
        return TrayActivation::DoubleClick;
    case QSystemTrayIcon::Context:
        return TrayActivation::Context;
    case QSystemTrayIcon::MiddleClick:
        return TrayActivation::MiddleClick;
    case QSystemTrayIcon::Unknown:
        break;
    }
    return TrayActivation::Unknown;
}

} // namespace

Tray::Tray(const QString& title, const QIcon& icon, const QString& desktopEntry, QWidget* window)
    : QObject(window)
    , m_iconImage(icon)
    , m_toolTip(title)
    , m_window(window)
{
    setObjectName(QStringLiteral("TrayIcon"));
    m_menu = new QMenu(window);
    m_menu->setObjectName(QStringLiteral("PopupTrayIcon"));
    // Where a click on the icon opens the menu (GNOME's AppIndicator
    // extension), this is the one-step way to the window.
    m_toggleItem = new QAction(m_menu);
    m_toggleItem->setObjectName(QStringLiteral("ShowTarnwick1"));
    m_menu->addAction(m_toggleItem);
    connect(m_toggleItem, &QAction::triggered, this, &Tray::toggleRequested);
    window->installEventFilter(this);
    updateToggleItem();
    m_closeItem = new QAction(QStringLiteral("Close ") + title, m_menu);
    m_closeItem->setObjectName(QStringLiteral("CloseTarnwick1"));
    m_menu->addAction(m_closeItem);
    connect(m_closeItem, &QAction::triggered, this, &Tray::closeRequested);

    m_notifications = DesktopNotifications::create(title, icon, desktopEntry);

    m_embeddingGrace = new QTimer(this);
    m_embeddingGrace->setSingleShot(true);
    connect(m_embeddingGrace, &QTimer::timeout, this, [this] {
        // The kind Qt will choose: a watcher that claims a host gets the icon,
        // and the icon is shown once a host really exists.
        if (!m_icon && m_watch->embeddingTray())
            createIcon(
                m_watch->statusNotifierChosen() ? TrayHostKind::StatusNotifier : TrayHostKind::Embedding);
    });
    setHostWatch(TrayHostWatch::create());
}

Tray::~Tray() = default;

void Tray::setHostWatch(std::unique_ptr<TrayHostWatch> watch)
{
    if (m_icon)
        return;
    m_embeddingGrace->stop();
    m_startHostsKnown = false;
    m_watch = std::move(watch);
    connect(m_watch.get(), &TrayHostWatch::changed, this, &Tray::hostsChanged);
    hostsChanged();
}

void Tray::hostsChanged()
{
    // A StatusNotifier host that comes back with a watcher of its own learns
    // of the icon from Qt, which registers it again as the watcher's name
    // appears. Registering it anew here as well raced the watcher: now and
    // then it kept the old registration after the program had ended.
    const bool statusNotifier = m_watch->statusNotifierHost();
    // An XEmbed tray that was there before the program, with no
    // StatusNotifier host to come, takes the icon at once: it shows with
    // the window. One that comes later may be the first half of a panel
    // that is starting.
    const bool startHosts = !m_startHostsKnown && !m_watch->statusNotifierExpected();
    if (startHosts)
        m_startHostsKnown = true;
    if (!m_icon) {
        if (statusNotifier)
            createIcon(TrayHostKind::StatusNotifier);
        else if (!m_watch->embeddingTray())
            m_embeddingGrace->stop();
        else if (startHosts)
            createIcon(TrayHostKind::Embedding);
        else if (!m_embeddingGrace->isActive())
            m_embeddingGrace->start(embeddingGraceMs);
    }
    updateAvailability();
}

void Tray::createIcon(TrayHostKind kind)
{
    m_embeddingGrace->stop();
    m_kind = kind;
    m_icon = new QSystemTrayIcon(m_iconImage, this);
    m_icon->setToolTip(m_toolTip);
    m_icon->setContextMenu(m_menu);
    connect(m_icon, &QSystemTrayIcon::activated, this, &Tray::activated);
    m_icon->show();
    m_clicks = TrayClicks::create(m_icon, kind, m_menu);
    connect(m_clicks.get(), &TrayClicks::doubleClicked, this,
        [this] { activated(QSystemTrayIcon::DoubleClick); });
    updateAvailability();
}

void Tray::updateAvailability()
{
    const bool available = m_icon
        && (m_kind == TrayHostKind::StatusNotifier ? m_watch->statusNotifierHost()
                                                   : m_watch->embeddingTray());
    if (available == m_available)
        return;
    m_available = available;
    // A double-click does not outlive the host it was made on: the first
    // activation through the next host is a gesture of its own.
    m_sinceToggle.invalidate();
    emit hostAvailabilityChanged(available);
}

void Tray::setIcon(const QIcon& icon)
{
    m_iconImage = icon;
    if (m_icon)
        m_icon->setIcon(icon);
}

void Tray::setToolTip(const QString& text)
{
    m_toolTip = text;
    if (m_icon)
        m_icon->setToolTip(text);
}

void Tray::showMessage(const QString& title, const QString& text, bool replacesLast)
{
    // A StatusNotifier desktop expects its notification server, started on
    // demand if need be; beside an XEmbed tray only a running one is asked.
    const bool startServer = m_kind == TrayHostKind::StatusNotifier;
    m_notifications->show(
        title, text, startServer,
        [this, title, text] {
            // Qt's balloon for a StatusNotifier icon is itself a notification,
            // one that would show the text as markup: only the embedded icon's
            // own balloon stands in.
            if (m_icon && m_available && m_kind == TrayHostKind::Embedding)
                m_icon->showMessage(title, text, m_iconImage, balloonTimeoutMs);
        },
        replacesLast);
}

void Tray::remove()
{
    if (m_icon)
        m_icon->hide();
}

void Tray::activated(QSystemTrayIcon::ActivationReason reason)
{
    const std::optional<long long> sinceToggle
        = m_sinceToggle.isValid() ? std::optional<long long>(m_sinceToggle.elapsed()) : std::nullopt;
    if (!trayActivationToggles(activationOf(reason), m_kind.value_or(TrayHostKind::StatusNotifier),
            sinceToggle, QApplication::doubleClickInterval()))
        return;
    m_sinceToggle.start();
    emit toggleRequested();
}

void Tray::updateToggleItem()
{
    // The product's name alone: the close item's caption carries the title.
    m_toggleItem->setText(
        m_window->isVisible() ? QStringLiteral("Hide Tarnwick") : QStringLiteral("Show Tarnwick"));
}

bool Tray::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        updateToggleItem();
    return QObject::eventFilter(watched, event);
}
