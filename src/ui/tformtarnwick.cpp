#include "ui/tformtarnwick.h"

#include "common/tarnwickerror.h"
#include "common/trayactivation.h"
#include "service/answertext.h"
#include "settings/inifile.h"
#include "settings/switches.h"
#include "ui/anchor.h"
#include "ui/dialogs.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int designWidth = 576;
constexpr int designHeight = 255;
constexpr int balloonTimeoutMs = 10000;
constexpr int balloonTextLimit = 255;

const QColor gray(0x80, 0x80, 0x80);
const QColor red(0xFF, 0x00, 0x00);

// The window's typeface at a given pixel height: Segoe UI where installed,
// otherwise the desktop's sans-serif.
QFont designFont(int pixelSize, bool italic = false)
{
    QFont font;
    font.setFamilies(
        { QStringLiteral("Segoe UI"), QStringLiteral("Liberation Sans"), QStringLiteral("Arimo") });
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setItalic(italic);
    return font;
}

template <typename W> W* named(W* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, int pixelSize)
{
    auto* label = named(new QLabel(text, parent), name);
    label->setTextFormat(Qt::PlainText);
    label->setFont(designFont(pixelSize));
    return label;
}

void setTextColour(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

QIcon programIcon()
{
    QIcon icon;
    for (const int size : { 16, 24, 32, 48, 64, 128, 256 })
        icon.addFile(QStringLiteral(":/icons/tarnwick-%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace

TFormTarnwick::TFormTarnwick(const AppConfig& config, QString settingsPath, SecretStore& secrets,
    Dialogs& dialogs, Downloader& downloader, QWidget* parent)
    : QWidget(parent,
        Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
            | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , m_config(config)
    , m_settingsPath(std::move(settingsPath))
    , m_dialogs(dialogs)
    , m_protector(secrets)
    , m_keys(m_protector)
    , m_cycle(
          downloader, [this] { return m_keys.syncKeys(); }, config.ServiceBaseURL, this)
{
    // A named child, so that window tests can follow the cycle's signals.
    m_cycle.setObjectName(QStringLiteral("UpdateCycle"));
    setObjectName(QStringLiteral("FormTarnwick"));
    setWindowTitle(m_config.AppTitle);
    setWindowIcon(programIcon());
    resize(designWidth, designHeight);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    setFont(designFont(15));

    createComponents();
    createTray();

    TimerAPI = named(new QTimer(this), "TimerAPI");
    TimerAPI->setTimerType(Qt::PreciseTimer);
    TimerAPI->setInterval(m_config.syncIntervalMs);
    connect(TimerAPI, &QTimer::timeout, this, &TFormTarnwick::TimerAPITimer);
    TimerAPI->start();

    connect(&m_cycle, &UpdateCycle::addressRefreshed, this, &TFormTarnwick::showCurrentIP);
    connect(&m_cycle, &UpdateCycle::announceAddress, this, &TFormTarnwick::announceCurrentIP);
}

TFormTarnwick::~TFormTarnwick() = default;

void TFormTarnwick::createComponents()
{
    Label2 = makeLabel(this, "Label2", QStringLiteral("Version 1.0 - Powered by"), 12);
    Label2->setGeometry(439, 213, 129, 15);
    Label2->setAlignment(Qt::AlignRight | Qt::AlignTop);
    Label2->setFont(designFont(12, true));
    // Where the desktop's font is wider than the design's, the text grows to
    // the left, as the right-aligned label would; italics lean past the advance.
    const int textWidth = Label2->fontMetrics().boundingRect(Label2->text()).width() + 2;
    if (textWidth > Label2->width())
        Label2->setGeometry(Label2->geometry().right() + 1 - textWidth, 213, textWidth, 15);
    anchorTopRight(Label2);

    Image1 = named(new QLabel(this), "Image1");
    Image1->setGeometry(473, 228, 99, 27);
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The logo comes at 1x and 2x: the icon hands out the one that suits the
    // screen's scale, so the logo stays sharp on a HiDPI screen.
    const QPixmap logo1x(QStringLiteral(":/logo.png"));
    QIcon logo(logo1x);
    logo.addFile(QStringLiteral(":/logo@2x.png"));
    Image1->setPixmap(logo.pixmap(logo1x.size(), devicePixelRatioF()));
    anchorTopRight(Image1);

    lbCurrentIP
        = makeLabel(this, "lbCurrentIP", QStringLiteral("Current IP: plase wait to start service..."), 12);
    lbCurrentIP->move(8, 213);
    lbCurrentIP->adjustSize();

    lbService = makeLabel(this, "lbService",
        QStringLiteral("The service is stopped, if you want to activate the service go to the "
                       "'configuration' tab."),
        11);
    lbService->setGeometry(8, 234, 443, 13);
    setTextColour(lbService, red);

    PageControl = named(new QTabWidget(this), "PageControl");
    PageControl->setGeometry(0, 0, designWidth, 207);
    PageControl->setFont(designFont(12));

    tabInformation = named(new QWidget, "tabInformation");
    Label3 = makeLabel(tabInformation, "Label3", QStringLiteral("Tarnwick"), 73);
    Label3->setAlignment(Qt::AlignCenter);
    Label3->setFixedHeight(98);
    setTextColour(Label3, gray);
    Label5 = makeLabel(tabInformation, "Label5", QStringLiteral("DYNAMIC DNS UPDATE"), 40);
    Label5->setAlignment(Qt::AlignCenter);
    Label5->setFixedHeight(54);
    setTextColour(Label5, gray);
    auto* informationLayout = new QVBoxLayout(tabInformation);
    informationLayout->setContentsMargins(0, 0, 0, 0);
    informationLayout->setSpacing(0);
    informationLayout->addWidget(Label3);
    informationLayout->addWidget(Label5);
    informationLayout->addStretch();
    PageControl->addTab(tabInformation, QStringLiteral("Information"));

    tabAPIKeys = named(new QWidget, "tabAPIKeys");
    ListAPIs = named(new QListWidget(tabAPIKeys), "ListAPIs");
    ListAPIs->setSelectionMode(QAbstractItemView::SingleSelection);
    ListAPIs->setSortingEnabled(false);
    ListAPIs->setFixedHeight(134);
    auto* keysLayout = new QVBoxLayout(tabAPIKeys);
    keysLayout->setContentsMargins(0, 0, 0, 0);
    keysLayout->addWidget(ListAPIs);
    keysLayout->addStretch();
    btnAddKey = named(new QPushButton(QStringLiteral("Add new API Key"), tabAPIKeys), "btnAddKey");
    btnAddKey->setGeometry(0, 140, 145, 25);
    btnDeleteKey
        = named(new QPushButton(QStringLiteral("Delete API Key selected"), tabAPIKeys), "btnDeleteKey");
    btnDeleteKey->setGeometry(416, 140, 145, 25);
    anchorTopRight(btnDeleteKey);
    setTabOrder(btnAddKey, ListAPIs);
    setTabOrder(ListAPIs, btnDeleteKey);
    PageControl->addTab(tabAPIKeys, QStringLiteral("API Keys"));

    tabConfiguration = named(new QWidget, "tabConfiguration");
    chService = named(new QCheckBox(QStringLiteral("Service active"), tabConfiguration), "chService");
    chService->setGeometry(16, 35, 200, 17);
    chService->setChecked(true);
    chMinimize = named(new QCheckBox(QStringLiteral("Minimize on close"), tabConfiguration), "chMinimize");
    chMinimize->setGeometry(16, 72, 200, 17);
    chMinimize->setChecked(true);
    btnSaveConfig
        = named(new QPushButton(QStringLiteral("Save configuration"), tabConfiguration), "btnSaveConfig");
    btnSaveConfig->setGeometry(416, 140, 145, 25);
    anchorTopRight(btnSaveConfig);
    setTabOrder(chService, chMinimize);
    setTabOrder(chMinimize, btnSaveConfig);
    PageControl->addTab(tabConfiguration, QStringLiteral("Configuration"));
    PageControl->setCurrentWidget(tabInformation);

    connect(btnAddKey, &QPushButton::clicked, this, [this] { runHandler([this] { btnAddKeyClick(); }); });
    connect(
        btnDeleteKey, &QPushButton::clicked, this, [this] { runHandler([this] { btnDeleteKeyClick(); }); });
    connect(
        btnSaveConfig, &QPushButton::clicked, this, [this] { runHandler([this] { btnSaveConfigClick(); }); });
}

void TFormTarnwick::createTray()
{
    PopupTrayIcon = named(new QMenu(this), "PopupTrayIcon");
    CloseTarnwick1
        = named(new QAction(QStringLiteral("Close ") + m_config.AppTitle, PopupTrayIcon), "CloseTarnwick1");
    PopupTrayIcon->addAction(CloseTarnwick1);
    connect(
        CloseTarnwick1, &QAction::triggered, this, [this] { runHandler([this] { CloseTarnwick1Click(); }); });

    TrayIcon = named(new QSystemTrayIcon(windowIcon(), this), "TrayIcon");
    TrayIcon->setToolTip(m_config.AppTitle);
    TrayIcon->setContextMenu(PopupTrayIcon);
    connect(TrayIcon, &QSystemTrayIcon::activated, this, &TFormTarnwick::trayIconActivated);
    TrayIcon->show();

    m_trayMenuDelay = new QTimer(this);
    m_trayMenuDelay->setSingleShot(true);
    connect(m_trayMenuDelay, &QTimer::timeout, this, [this] { PopupTrayIcon->popup(QCursor::pos()); });
    // The embedded tray icon's own window is Qt's, created when a tray appears:
    // its double-clicks of the other buttons are caught on their way there.
    qApp->installEventFilter(this);
}

void TFormTarnwick::runHandler(const std::function<void()>& handler)
{
    QString message;
    try {
        handler();
        return;
    } catch (const TarnwickError& error) {
        message = error.message();
    } catch (const std::exception& error) {
        message = QString::fromLocal8Bit(error.what());
    }
    m_dialogs.ErrorBox(this, errorBoxCaption(QCoreApplication::applicationFilePath()), errorBoxText(message));
}

// Start sequence

void TFormTarnwick::FormCreate()
{
    // Minimising is caught in changeEvent, which stands for the minimise hook.
    PageControl->setCurrentWidget(tabInformation);
    RefreshCurrentIP([this] { finishStartSequence(); });
}

void TFormTarnwick::finishStartSequence()
{
    runHandler([this] {
        LoadSettings();
        if (m_keys.isEmpty())
            lbCurrentIP->setText(QStringLiteral("Current IP: add API key to get started..."));
        lbCurrentIP->adjustSize();
        ApplyServiceSwitch();
    });
    emit startSequenceFinished();
}

void TFormTarnwick::showCentred()
{
    if (QScreen* screen = this->screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    show();
}

void TFormTarnwick::LoadSettings()
{
    IniFile ini(m_settingsPath);
    if (!ini.exists()) {
        writeSwitches(ini, Switches {});
        return;
    }
    const Switches switches = readSwitches(ini);
    chService->setChecked(switches.service);
    chMinimize->setChecked(switches.minimize);
    LoadKeyList();
    reportUnreadableKeys();
}

void TFormTarnwick::LoadKeyList()
{
    m_keys.LoadKeyList(IniFile(m_settingsPath));
    showKeyList();
}

void TFormTarnwick::showKeyList()
{
    ListAPIs->clear();
    ListAPIs->addItems(m_keys.viewRows());
    if (ListAPIs->count() > 0)
        ListAPIs->setCurrentRow(0);
}

void TFormTarnwick::reportUnreadableKeys()
{
    const QStringList names = m_keys.unreadableNames();
    if (names.isEmpty() || m_unreadableReported)
        return;
    m_unreadableReported = true;
    const QString list = names.join(QStringLiteral(", "));
    if (const std::optional<QString> storeError = m_protector.storeError()) {
        m_dialogs.MessageDlg(this,
            QStringLiteral("These API Keys cannot be read now: %1. %2. They are kept but not used "
                           "until the keyring can be reached again.")
                .arg(list, *storeError),
            Dialogs::Kind::Warning);
        return;
    }
    m_dialogs.MessageDlg(this,
        QStringLiteral("These API Keys cannot be read on this computer: %1. They were saved by "
                       "another user or computer, or the keyring is locked or was reset; they are "
                       "kept but not used. Unlock the keyring and start again, or delete them and "
                       "add them again.")
            .arg(list),
        Dialogs::Kind::Warning);
}

void TFormTarnwick::ApplyServiceSwitch()
{
    if (chService->isChecked()) {
        // Enabling a running timer must not restart its period.
        if (!TimerAPI->isActive())
            TimerAPI->start();
    } else {
        TimerAPI->stop();
        m_cycle.dropWaitingTick();
    }
    if (m_scheduler)
        m_scheduler->setServiceActive(chService->isChecked());
    lbService->setVisible(!chService->isChecked());
}

// Address display and update cycle

void TFormTarnwick::RefreshCurrentIP(std::function<void()> done)
{
    m_cycle.refreshAddress(std::move(done));
}

void TFormTarnwick::showCurrentIP(const QString& answer)
{
    lbCurrentIP->setText(currentIpText(answer));
    lbCurrentIP->adjustSize();
}

void TFormTarnwick::announceCurrentIP()
{
    TrayIcon->showMessage(m_config.AppTitle, lbCurrentIP->text().left(balloonTextLimit),
        QSystemTrayIcon::Information, balloonTimeoutMs);
}

void TFormTarnwick::TimerAPITimer()
{
    if (m_scheduler) {
        m_scheduler->timerTick();
        return;
    }
    runHandler([this] { m_cycle.tick(); });
}

void TFormTarnwick::setCycleScheduler(CycleScheduler& scheduler)
{
    m_scheduler = &scheduler;
    connect(m_scheduler, &CycleScheduler::runCycle, this, [this] { runHandler([this] { m_cycle.tick(); }); });
    m_scheduler->setServiceActive(chService->isChecked());
}

// Configuration tab

void TFormTarnwick::btnSaveConfigClick()
{
    IniFile ini(m_settingsPath);
    writeSwitches(ini, Switches { chService->isChecked(), chMinimize->isChecked() });
    m_dialogs.MessageDlg(this, QStringLiteral("Changes saved correctly"), Dialogs::Kind::Information);
    ApplyServiceSwitch();
}

// API Keys tab

void TFormTarnwick::btnAddKeyClick()
{
    for (;;) {
        const std::optional<QString> name = m_dialogs.InputQuery(
            this, QStringLiteral("Name API Key"), QStringLiteral("Name API Key"), false);
        if (!name)
            return;
        if (const std::optional<QString> problem = KeyList::nameProblem(*name)) {
            m_dialogs.MessageDlg(this, *problem, Dialogs::Kind::Warning);
            continue;
        }
        const std::optional<QString> key
            = m_dialogs.InputQuery(this, QStringLiteral("API Key"), QStringLiteral("API Key"), true);
        if (!key)
            return;
        if (key->isEmpty()) {
            m_dialogs.MessageDlg(this, QStringLiteral("API Key is required"), Dialogs::Kind::Warning);
            continue;
        }
        IniFile ini(m_settingsPath);
        m_keys.addKey(ini, *name, *key);
        showKeyList();
        m_dialogs.MessageDlg(this, QStringLiteral("Saved API Key correctly"), Dialogs::Kind::Information);
        return;
    }
}

void TFormTarnwick::btnDeleteKeyClick()
{
    if (m_keys.isEmpty()) {
        m_dialogs.MessageDlg(
            this, QStringLiteral("Not API Keys, please set up an API Key before."), Dialogs::Kind::Warning);
        return;
    }
    const QList<QListWidgetItem*> selected = ListAPIs->selectedItems();
    if (selected.isEmpty()) {
        m_dialogs.MessageDlg(
            this, QStringLiteral("Please select the API Key to delete."), Dialogs::Kind::Warning);
        return;
    }
    if (!m_dialogs.MessageDlg(this, QStringLiteral("Are you sure you want to delete the selected API?"),
            Dialogs::Kind::Confirmation))
        return;
    const int row = ListAPIs->row(selected.first());
    IniFile ini(m_settingsPath);
    m_keys.deleteKey(ini, row);
    showKeyList();
    m_dialogs.MessageDlg(this, QStringLiteral("API Key removed correctly"), Dialogs::Kind::Information);
}

// Window visibility and the tray

void TFormTarnwick::setTrayAvailability(std::function<bool()> available)
{
    m_trayAvailable = std::move(available);
}

void TFormTarnwick::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !isMinimized() || !m_trayAvailable())
        return;
    // Hiding inside the state change would cut across the platform's own
    // handling of it; the window leaves the screen right after.
    QTimer::singleShot(0, this, [this] {
        if (isMinimized())
            OnMinimize();
    });
}

void TFormTarnwick::OnMinimize()
{
    // Where no tray can bring the window back, it stays minimised on the taskbar.
    if (!m_trayAvailable())
        return;
    // The minimised state is kept while hidden and cleared when the window
    // comes back: clearing it now would map the window again on X11.
    hide();
}

void TFormTarnwick::minimizeApplication()
{
    if (m_trayAvailable())
        OnMinimize();
    else
        showMinimized();
}

void TFormTarnwick::trayIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    const TrayActivation activation = [reason] {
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
    }();
    // Only an icon embedded in the tray as our own window has a place on the
    // screen; a StatusNotifier host draws the icon itself.
    const TrayHostKind host
        = TrayIcon->geometry().isValid() ? TrayHostKind::Embedding : TrayHostKind::StatusNotifier;
    if (trayActivationToggles(activation, host))
        runHandler([this] { TrayIconDblClick(); });
}

bool TFormTarnwick::eventFilter(QObject* watched, QEvent* event)
{
    // The clicks on an icon embedded in the tray reach Qt's own window for it.
    if (!watched->inherits("QSystemTrayIconSys"))
        return QWidget::eventFilter(watched, event);
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease
        && type != QEvent::MouseButtonDblClick)
        return QWidget::eventFilter(watched, event);
    const Qt::MouseButton button = static_cast<QMouseEvent*>(event)->button();
    if (button == Qt::LeftButton)
        return QWidget::eventFilter(watched, event);
    if (button != Qt::RightButton) {
        // Qt turns only a left double-click into an activation.
        if (type == QEvent::MouseButtonDblClick)
            trayIconActivated(QSystemTrayIcon::DoubleClick);
        return QWidget::eventFilter(watched, event);
    }
    // The right button opens the menu when it is released, unless a second
    // click follows within the double-click time: that is a double-click,
    // which shows or hides the window like any other. Qt would open the menu
    // at the first press, where the second click could no longer reach the icon.
    if (type == QEvent::MouseButtonDblClick) {
        m_trayMenuDelay->stop();
        m_rightDoubleClicked = true;
        trayIconActivated(QSystemTrayIcon::DoubleClick);
    } else if (type == QEvent::MouseButtonRelease) {
        if (!m_rightDoubleClicked)
            m_trayMenuDelay->start(QApplication::doubleClickInterval());
        m_rightDoubleClicked = false;
    }
    return true;
}

void TFormTarnwick::TrayIconDblClick()
{
    if (isVisible()) {
        minimizeApplication();
        return;
    }
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TFormTarnwick::CloseTarnwick1Click()
{
    chMinimize->setChecked(false);
    close();
}

bool TFormTarnwick::FormCloseQuery()
{
    if (chMinimize->isChecked()) {
        minimizeApplication();
        return false;
    }
    return m_dialogs.MessageDlg(
        this, QStringLiteral("Are you sure you want to close the application?"), Dialogs::Kind::Confirmation);
}

void TFormTarnwick::closeEvent(QCloseEvent* event)
{
    bool canClose = false;
    runHandler([&] { canClose = FormCloseQuery(); });
    if (!canClose) {
        event->ignore();
        return;
    }
    event->accept();
    TrayIcon->hide();
    emit closed();
}

void TFormTarnwick::RestoreRequest()
{
    if (!isVisible() || isMinimized())
        return;
    QWidget* front = QApplication::activeModalWidget();
    if (!front)
        front = this;
    front->raise();
    front->activateWindow();
}

void TFormTarnwick::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    PageControl->resize(width(), PageControl->height());
}
