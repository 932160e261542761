#include "ui/tformtarnwick.h"

#include "common/tarnwickerror.h"
#include "common/trayactivation.h"
#include "daemon/serviceprobe.h"
#include "engine/engine.h"
#include "service/statusbook.h"
#include "ui/anchor.h"
#include "ui/dialogs.h"
#include "ui/fontfamilies.h"
#include "ui/pngiconengine.h"
#include "ui/statusmarkengine.h"
#include "ui/tray.h"
#include "ui/trayhostwatch.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace {

constexpr int designWidth = 576;
constexpr int designHeight = 255;
constexpr int balloonTextLimit = 255;
constexpr int engineStartWaitMs = 500;

const QColor gray(0x80, 0x80, 0x80);
const QColor red(0xFF, 0x00, 0x00);

// The window's typeface at a given pixel height: Segoe UI where installed,
// otherwise the desktop's sans-serif.
QFont designFont(int pixelSize, bool italic = false)
{
    // Only the installed ones are named: a family that is missing sends every
    // lookup of every font through fontconfig's fallback, which made the
    // start measurably slower where Segoe UI is absent (most Linux desktops).
    static const QStringList families = installedFontFamilies(
        { QStringLiteral("Segoe UI"), QStringLiteral("Liberation Sans"), QStringLiteral("Arimo") });
    QFont font;
    font.setFamilies(families);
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

// The program's icon, or its warning variant ("tarnwick-warning").
QIcon programIcon(
    const QString& name = QStringLiteral("tarnwick"), QList<int> sizes = { 16, 24, 32, 48, 64, 128, 256 })
{
    return QIcon(new PngIconEngine(
        QStringLiteral(":/icons/%1-%2.png").arg(name, QStringLiteral("%1")), std::move(sizes)));
}

// The window manager is handed every size of the window's icon as the window
// is first shown: decoding and sending the 128 and 256 px ones took longer
// than all the rest of the showing. Title bars and taskbars draw it at 64 px
// at most; launchers and switchers take the installed icon that the desktop
// file names.
QIcon windowIconOfProgram()
{
    return programIcon(QStringLiteral("tarnwick"), { 16, 24, 32, 48, 64 });
}

// A tooltip that shows what the service sent as it came: Qt takes a tooltip
// that looks like markup for rich text, so such a text is given as its HTML.
QString plainToolTip(const QString& text)
{
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text) : text;
}

// A row of the key list. Its mark, tooltip and accessible description tell
// the key's last attempt, read from the status book when asked for: a cycle
// changes the status once a key, and setting every row's text at each change
// made a cycle cost the window time in the square of the number of keys.
class KeyRow : public QListWidgetItem
{
public:
    KeyRow(const QString& text, QString name, const StatusBook& status)
        : QListWidgetItem(text)
        , m_name(std::move(name))
        , m_status(status)
    { }

    QVariant data(int role) const override
    {
        if (role == Qt::ToolTipRole)
            return plainToolTip(m_status.rowText(m_name));
        if (role == Qt::AccessibleDescriptionRole)
            return m_status.rowText(m_name);
        if (role == Qt::DecorationRole)
            return StatusMarkEngine::icon(m_status.mark(m_name));
        return QListWidgetItem::data(role);
    }

private:
    const QString m_name;
    const StatusBook& m_status;
};

} // namespace

TFormTarnwick::TFormTarnwick(const AppConfig& config, Engine& engine, Dialogs& dialogs, QWidget* parent)
    : QWidget(parent,
        Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
            | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , m_config(config)
    , m_engine(engine)
    , m_dialogs(dialogs)
{
    setObjectName(QStringLiteral("FormTarnwick"));
    setWindowTitle(m_config.AppTitle);
    setWindowIcon(windowIconOfProgram());
    m_trayIcon = programIcon();
    m_warningIcon = programIcon(QStringLiteral("tarnwick-warning"));
    resize(designWidth, designHeight);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    setFont(designFont(15));

    createComponents();
    createTray();
    connectEngine();
    // For the questions' own window states (eventFilter).
    qApp->installEventFilter(this);
}

void TFormTarnwick::connectEngine()
{
    connect(&m_engine, &Engine::currentIpChanged, this, &TFormTarnwick::showCurrentIP);
    // A changed address and a key that stops or starts working: one balloon each.
    connect(&m_engine, &Engine::announce, this, &TFormTarnwick::showBalloon);
    connect(&m_engine, &Engine::keysChanged, this, &TFormTarnwick::showKeyList);
    connect(&m_engine, &Engine::started, this, &TFormTarnwick::finishStartSequence);
    connect(&m_engine, &Engine::statusChanged, this, &TFormTarnwick::showStatus);
    connect(&m_engine, &Engine::notice, this, &TFormTarnwick::showNotice);
    // Like the start's warning, from the event loop: the engine waits for no box.
    connect(&m_engine, &Engine::unreadableChanged, this,
        [this] { QTimer::singleShot(0, this, [this] { runHandler([this] { reportUnreadableKeys(); }); }); });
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
    // The logo comes at 1x and 2x: only the one that suits the screen's scale
    // is read, so the logo stays sharp on a HiDPI screen. The format is named
    // so that no other image plugin is loaded to guess it.
    const bool hiDpi = devicePixelRatioF() > 1.0;
    QPixmap logo(hiDpi ? QStringLiteral(":/logo@2x.png") : QStringLiteral(":/logo.png"), "png");
    logo.setDevicePixelRatio(hiDpi ? 2.0 : 1.0);
    Image1->setPixmap(logo);
    anchorTopRight(Image1);

    lbCurrentIP = makeLabel(this, "lbCurrentIP", m_engine.currentIpText(), 12);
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
    lbSystemService = makeLabel(tabInformation, "lbSystemService", QString(), 12);
    lbSystemService->setAlignment(Qt::AlignCenter);
    lbSystemService->setWordWrap(true);
    lbSystemService->hide();
    informationLayout->addWidget(lbSystemService);
    informationLayout->addStretch();
    PageControl->addTab(tabInformation, QStringLiteral("Information"));

    tabAPIKeys = named(new QWidget, "tabAPIKeys");
    ListAPIs = named(new QListWidget(tabAPIKeys), "ListAPIs");
    ListAPIs->setSelectionMode(QAbstractItemView::SingleSelection);
    ListAPIs->setSortingEnabled(false);
    // Every row is one line of text: the list lays out thousands of keys
    // from the size of the first instead of measuring each one.
    ListAPIs->setUniformItemSizes(true);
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
    setTabOrder(btnAddKey, ListAPIs);
    setTabOrder(ListAPIs, btnDeleteKey);
    PageControl->addTab(tabAPIKeys, QStringLiteral("API Keys"));
    anchorTopRight(btnDeleteKey);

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
    setTabOrder(chService, chMinimize);
    setTabOrder(chMinimize, btnSaveConfig);
    PageControl->addTab(tabConfiguration, QStringLiteral("Configuration"));
    anchorTopRight(btnSaveConfig);
    PageControl->setCurrentWidget(tabInformation);

    connect(btnAddKey, &QPushButton::clicked, this, [this] { runHandler([this] { btnAddKeyClick(); }); });
    connect(
        btnDeleteKey, &QPushButton::clicked, this, [this] { runHandler([this] { btnDeleteKeyClick(); }); });
    connect(
        btnSaveConfig, &QPushButton::clicked, this, [this] { runHandler([this] { btnSaveConfigClick(); }); });
}

void TFormTarnwick::createTray()
{
    TrayIcon = new Tray(m_config.AppTitle, m_trayIcon, QGuiApplication::desktopFileName(), this);
    connect(TrayIcon, &Tray::toggleRequested, this, [this] { runHandler([this] { TrayIconDblClick(); }); });
    connect(TrayIcon, &Tray::closeRequested, this, [this] { runHandler([this] { CloseTarnwick1Click(); }); });
    connect(TrayIcon, &Tray::hostAvailabilityChanged, this, &TFormTarnwick::trayHostAvailabilityChanged);

    UpdateNow1 = new QAction(QStringLiteral("Update now"), TrayIcon->menu());
    UpdateNow1->setObjectName(QStringLiteral("UpdateNow1"));
    // Between the item that shows or hides the window and the close item.
    TrayIcon->menu()->insertAction(TrayIcon->menu()->actions().constLast(), UpdateNow1);
    // A tick like the timer's (a cycle running lets it wait, never two at
    // once) that also sends the keys the service refused.
    connect(UpdateNow1, &QAction::triggered, this, [this] { runHandler([this] { m_engine.updateNow(); }); });
}

void TFormTarnwick::runHandler(const std::function<void()>& handler)
{
    // No handler runs on an engine that has not started.
    startEngine();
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
    watchSystemService();
    runHandler([this] { LoadSettings(); });
    // The window does not wait for the keyring or the network.
    showCentred();
    startEngineOnceDrawn();
}

void TFormTarnwick::startEngineOnceDrawn()
{
    m_engineStart = new QTimer(this);
    m_engineStart->setSingleShot(true);
    connect(m_engineStart, &QTimer::timeout, this, &TFormTarnwick::startEngine);
    m_engineStart->start(engineStartWaitMs);
}

void TFormTarnwick::startEngine()
{
    if (!m_engineStart)
        return;
    QTimer* timer = std::exchange(m_engineStart, nullptr);
    timer->stop();
    timer->deleteLater();
    runHandler([this] { m_engine.start(); });
}

void TFormTarnwick::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    // The frame being painted is flushed to the screen before the event
    // loop runs the timer again.
    if (m_engineStart)
        m_engineStart->start(0);
}

void TFormTarnwick::watchSystemService()
{
    if (m_config.serviceSocket.isEmpty() || m_serviceProbe)
        return;
    m_serviceProbe = new ServiceProbe(m_config.serviceSocket, this);
    connect(m_serviceProbe, &ServiceProbe::answered, this, [this](const QString& line) {
        lbSystemService->setText(line);
        lbSystemService->setVisible(!line.isEmpty());
    });
    connect(PageControl, &QTabWidget::currentChanged, m_serviceProbe, [this] {
        if (PageControl->currentWidget() == tabInformation)
            m_serviceProbe->ask();
    });
    auto* timer = new QTimer(m_serviceProbe);
    timer->setInterval(m_config.syncIntervalMs);
    connect(timer, &QTimer::timeout, m_serviceProbe, &ServiceProbe::ask);
    timer->start();
    m_serviceProbe->ask();
}

void TFormTarnwick::finishStartSequence()
{
    emit startSequenceFinished();
    // Shown once the start sequence is over, from the event loop: nothing
    // of the engine waits for this box to be closed.
    QTimer::singleShot(0, this, [this] { runHandler([this] { reportUnreadableKeys(); }); });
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
    m_engine.LoadSettings();
    chService->setChecked(m_engine.switches().service);
    chMinimize->setChecked(m_engine.switches().minimize);
    ApplyServiceSwitch();
}

void TFormTarnwick::showKeyList()
{
    ListAPIs->clear();
    const QStringList rows = m_engine.keyRows();
    const QStringList names = m_engine.keyNames();
    for (qsizetype row = 0; row < rows.size(); ++row)
        ListAPIs->addItem(new KeyRow(rows.at(row), names.value(row), m_engine.status()));
    if (ListAPIs->count() > 0)
        ListAPIs->setCurrentRow(0);
    showStatus();
}

void TFormTarnwick::reportUnreadableKeys()
{
    const QString warning = m_engine.takeUnreadableWarning();
    if (!warning.isEmpty())
        m_dialogs.MessageDlg(this, warning, Dialogs::Kind::Warning);
}

void TFormTarnwick::ApplyServiceSwitch()
{
    lbService->setVisible(!m_engine.switches().service);
    UpdateNow1->setEnabled(m_engine.switches().service);
    showStatus();
}

void TFormTarnwick::showStatus()
{
    const StatusBook& status = m_engine.status();
    const QString address = status.addressText();
    lbCurrentIP->setToolTip(plainToolTip(address));
    lbCurrentIP->setAccessibleDescription(address);
    // The rows' marks are read from the book as they are drawn.
    ListAPIs->viewport()->update();
    TrayIcon->setToolTip(m_config.AppTitle + QLatin1Char('\n')
        + status.trayLine(m_engine.switches().service, ListAPIs->count()));
    const bool warn = status.showsWarning(m_engine.switches().service, ListAPIs->count());
    if (warn != m_warningShown) {
        m_warningShown = warn;
        TrayIcon->setIcon(warn ? m_warningIcon : m_trayIcon);
    }
}

// Address display

void TFormTarnwick::showCurrentIP(const QString& text)
{
    lbCurrentIP->setText(text);
    lbCurrentIP->adjustSize();
}

void TFormTarnwick::showBalloon(const QString& text)
{
    TrayIcon->showMessage(m_config.AppTitle, text.left(balloonTextLimit), true);
}

void TFormTarnwick::showNotice(const QString& text)
{
    TrayIcon->showMessage(m_config.AppTitle, text.left(balloonTextLimit));
}

// Configuration tab

void TFormTarnwick::btnSaveConfigClick()
{
    m_engine.saveSwitches(Switches { chService->isChecked(), chMinimize->isChecked() });
    m_dialogs.MessageDlg(this, QStringLiteral("Changes saved correctly"), Dialogs::Kind::Information);
    ApplyServiceSwitch();
}

// API Keys tab

void TFormTarnwick::setKeyButtonsEnabled(bool enabled)
{
    btnAddKey->setEnabled(enabled);
    btnDeleteKey->setEnabled(enabled);
}

std::function<void(const std::optional<TarnwickError>&)> TFormTarnwick::keyChangeDone(const QString& success)
{
    setKeyButtonsEnabled(false);
    return [this, success](const std::optional<TarnwickError>& error) {
        setKeyButtonsEnabled(true);
        runHandler([&] {
            if (error)
                throw *error;
            m_dialogs.MessageDlg(this, success, Dialogs::Kind::Information);
        });
    };
}

void TFormTarnwick::btnAddKeyClick()
{
    for (;;) {
        const std::optional<QString> name = m_dialogs.InputQuery(
            this, QStringLiteral("Name API Key"), QStringLiteral("Name API Key"), false);
        if (!name)
            return;
        if (const std::optional<QString> problem = Engine::nameProblem(*name)) {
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
        m_engine.addKey(*name, *key, keyChangeDone(QStringLiteral("Saved API Key correctly")));
        return;
    }
}

void TFormTarnwick::btnDeleteKeyClick()
{
    if (!m_engine.hasKeys()) {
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
    // The list may be read anew while the question is open (a cycle asks the
    // keyring again, its rows are made anew): the entry confirmed is found
    // again by its name.
    const QString name = m_engine.keyNames().value(ListAPIs->row(selected.first()));
    if (!m_dialogs.MessageDlg(this, QStringLiteral("Are you sure you want to delete the selected API?"),
            Dialogs::Kind::Confirmation))
        return;
    m_engine.deleteKey(
        m_engine.keyNames().indexOf(name), keyChangeDone(QStringLiteral("API Key removed correctly")));
}

// Window visibility and the tray

void TFormTarnwick::setTrayHostWatch(std::unique_ptr<TrayHostWatch> watch)
{
    TrayIcon->setHostWatch(std::move(watch));
}

void TFormTarnwick::trayHostAvailabilityChanged(bool available)
{
    // A window minimised while there was no tray goes where a minimised
    // window goes now that there is one.
    if (available) {
        if (isVisible() && isMinimized())
            OnMinimize();
        return;
    }
    // A window hidden in a tray that went away could not be brought back.
    if (isVisible())
        return;
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
}

void TFormTarnwick::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !isMinimized() || !TrayIcon->hostAvailable())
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
    if (!TrayIcon->hostAvailable())
        return;
    // The minimised state is kept while hidden and cleared when the window
    // comes back: clearing it now would map the window again on X11.
    hide();
    showOpenQuestions();
}

void TFormTarnwick::showOpenQuestions()
{
    // The questions still waiting for their answers stay in view while the
    // window is in the tray: while one waits, the tray icon takes no clicks,
    // so hidden it could not be reached again. Not only the one in front: a
    // question asked over another one (the close question at the end of the
    // session) leaves the one under it to be answered next.
    if (!QApplication::activeModalWidget())
        return;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* question : windows) {
        if (question == this || !question->isModal() || !question->isVisible())
            continue;
        question->setWindowState(question->windowState() & ~Qt::WindowMinimized);
        question->show();
    }
    bringToFront();
}

bool TFormTarnwick::eventFilter(QObject* watched, QEvent* event)
{
    // The window manager minimises a window's questions with it, each in its
    // own time: one minimised after the window went to the tray, or by the
    // user while it is there, is shown again.
    if (event->type() == QEvent::WindowStateChange && !isVisible()) {
        const auto* question = qobject_cast<QWidget*>(watched);
        if (question && question != this && question->isWindow() && question->isModal()
            && question->isMinimized())
            QTimer::singleShot(0, this, [this] {
                if (!isVisible())
                    showOpenQuestions();
            });
    }
    return QWidget::eventFilter(watched, event);
}

void TFormTarnwick::minimizeApplication()
{
    if (TrayIcon->hostAvailable())
        OnMinimize();
    else
        showMinimized();
}

void TFormTarnwick::TrayIconDblClick()
{
    if (isVisible()) {
        minimizeApplication();
        return;
    }
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    bringToFront();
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

bool TFormTarnwick::closesToTray() const
{
    return chMinimize->isChecked();
}

void TFormTarnwick::EndWithSession()
{
    m_endingWithSession = true;
}

void TFormTarnwick::closeEvent(QCloseEvent* event)
{
    bool canClose = m_endingWithSession;
    if (!canClose)
        runHandler([&] { canClose = FormCloseQuery(); });
    if (!canClose) {
        event->ignore();
        return;
    }
    event->accept();
    TrayIcon->remove();
    emit closed();
}

void TFormTarnwick::RestoreRequest()
{
    // What is in view comes to the front: the window, or the question open in
    // front of it, which stays in view while the window is in the tray (the
    // tray icon takes no clicks then). A window hidden in the tray stays
    // hidden, and a minimised one stays minimised with its question.
    const QWidget* front = frontWindow();
    if (!front->isVisible() || front->isMinimized())
        return;
    bringToFront();
}

QWidget* TFormTarnwick::frontWindow()
{
    // An open question goes in front of the window that asks it.
    QWidget* question = QApplication::activeModalWidget();
    return question ? question : this;
}

void TFormTarnwick::bringToFront()
{
    QWidget* front = frontWindow();
    front->raise();
    front->activateWindow();
}

void TFormTarnwick::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    PageControl->resize(width(), PageControl->height());
}
