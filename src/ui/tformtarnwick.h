#pragma once

#include "common/appconfig.h"
#include "common/tarnwickerror.h"

#include <QIcon>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class Dialogs;
class Engine;
class QAction;
class Tray;
class TrayHostWatch;
class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTabWidget;
class ServiceProbe;
class QTimer;

// Tarnwick's one window: the controls and the tray icon, a view of the
// engine. Handlers stay thin: they read the controls, call the engine and
// show the outcome.
class TFormTarnwick : public QWidget
{
    Q_OBJECT
public:
    TFormTarnwick(const AppConfig& config, Engine& engine, Dialogs& dialogs, QWidget* parent = nullptr);
    ~TFormTarnwick() override;

    // The start sequence: reads the switches, shows the window, then lets
    // the engine open the keys and ask for the address once the window is
    // drawn, without holding it back; startSequenceFinished follows when
    // both are done.
    void FormCreate();
    // Brings a visible window (or its open dialog) to the front; a window
    // hidden in the tray or minimised stays as it is.
    void RestoreRequest();
    // The close question, also asked when the session is about to end:
    // true when the window may close.
    bool FormCloseQuery();
    // "Minimize on close": closing the window hides it in the tray and
    // keeps the program; the end of the session asks nothing then.
    bool closesToTray() const;
    // The session ends now: the window closes without a question and the
    // program ends.
    void EndWithSession();
    // Shows the window for the first time, centred on its screen's work area.
    void showCentred();
    // Which tray hosts the desktop has; the platform's watch unless a test
    // sets its own.
    void setTrayHostWatch(std::unique_ptr<TrayHostWatch> watch);

signals:
    void startSequenceFinished();
    // The window was closed for good; the program ends.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createComponents();
    void createTray();
    // The engine's start (the TLS library loaded for the address request,
    // the keys opened) comes once the window's first frame is drawn, or
    // after engineStartWaitMs where the window is not drawn (started
    // minimised, covered); at the latest before a handler runs.
    void startEngineOnceDrawn();
    void startEngine();
    void finishStartSequence();
    void connectEngine();

    void OnMinimize();
    void showOpenQuestions();
    QWidget* frontWindow();
    void bringToFront();
    void minimizeApplication();
    void TrayIconDblClick();
    void trayHostAvailabilityChanged(bool available);
    void CloseTarnwick1Click();

    void btnAddKeyClick();
    void btnDeleteKeyClick();
    void btnSaveConfigClick();

    void LoadSettings();
    void showKeyList();
    void reportUnreadableKeys();
    void ApplyServiceSwitch();
    // The status a person sees: row tooltips, the address label's tooltip,
    // the tray tooltip and icon.
    void showStatus();
    void showCurrentIP(const QString& text);
    // The address announced: each takes the place of the one before.
    void showBalloon(const QString& text);
    // Keys that stopped or started working again: each stays on its own.
    void showNotice(const QString& text);
    // Whether a system service keeps addresses here too: one line in the
    // Information tab while one answers, asked at start, when the tab is
    // shown and once an interval.
    void watchSystemService();
    // While a key is added or deleted the keyring may take its time: the
    // two buttons wait for the answer.
    void setKeyButtonsEnabled(bool enabled);
    // The end of an added or deleted key: success is the message shown
    // then; an error goes to the error box. The buttons wait meanwhile.
    std::function<void(const std::optional<TarnwickError>&)> keyChangeDone(const QString& success);

    // The one boundary every handler runs through: an error that escapes
    // it is shown in the error box and goes no further.
    void runHandler(const std::function<void()>& handler);

    const AppConfig& m_config;
    Engine& m_engine;
    Dialogs& m_dialogs;

    QLabel* Label2 = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* lbCurrentIP = nullptr;
    QLabel* lbService = nullptr;
    QTabWidget* PageControl = nullptr;
    QWidget* tabInformation = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* lbSystemService = nullptr;
    QWidget* tabAPIKeys = nullptr;
    QPushButton* btnAddKey = nullptr;
    QListWidget* ListAPIs = nullptr;
    QPushButton* btnDeleteKey = nullptr;
    QWidget* tabConfiguration = nullptr;
    QCheckBox* chMinimize = nullptr;
    QPushButton* btnSaveConfig = nullptr;
    QCheckBox* chService = nullptr;
    // The tray icon, its menu PopupTrayIcon and the menu's CloseTarnwick1.
    Tray* TrayIcon = nullptr;
    QAction* UpdateNow1 = nullptr;
    ServiceProbe* m_serviceProbe = nullptr;
    QTimer* m_engineStart = nullptr;
    QIcon m_trayIcon;
    QIcon m_warningIcon;
    bool m_warningShown = false;
    bool m_endingWithSession = false;
};
