#pragma once

#include "common/appconfig.h"
#include "service/cyclescheduler.h"
#include "service/updatecycle.h"
#include "settings/keylist.h"
#include "settings/keyprotector.h"

#include <QSystemTrayIcon>
#include <QWidget>

#include <functional>

class Dialogs;
class Downloader;
class SecretStore;
class QAction;
class QCheckBox;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;
class QTabWidget;
class QTimer;

// Tarnwick's one window: the controls, the tray icon and the timer, and the
// handlers that connect them to the core. Handlers stay thin: they read the
// controls, call the core and show the outcome.
class TFormTarnwick : public QWidget
{
    Q_OBJECT
public:
    TFormTarnwick(const AppConfig& config, QString settingsPath, SecretStore& secrets, Dialogs& dialogs,
        Downloader& downloader, QWidget* parent = nullptr);
    ~TFormTarnwick() override;

    // The start sequence. It waits for the address request without blocking
    // the event loop; startSequenceFinished follows when it is done, and the
    // window is then ready to be shown.
    void FormCreate();
    // Brings a visible window (or its open dialog) to the front; a window
    // hidden in the tray or minimised stays as it is.
    void RestoreRequest();
    // The close question, also asked when the session is about to end:
    // true when the window may close.
    bool FormCloseQuery();
    // Shows the window for the first time, centred on its screen's work area.
    void showCentred();
    // Whether a tray can show the icon and bring the window back; the
    // platform's answer unless a test sets its own.
    void setTrayAvailability(std::function<bool()> available);
    // From now on the timer's ticks and the service switch go through the
    // scheduler, which asks for the cycles.
    void setCycleScheduler(CycleScheduler& scheduler);

signals:
    void startSequenceFinished();
    // The window was closed for good; the program ends.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void createComponents();
    void createTray();
    void finishStartSequence();

    void OnMinimize();
    void minimizeApplication();
    void TrayIconDblClick();
    void trayIconActivated(QSystemTrayIcon::ActivationReason reason);
    void CloseTarnwick1Click();

    void btnAddKeyClick();
    void btnDeleteKeyClick();
    void btnSaveConfigClick();
    void TimerAPITimer();

    void LoadSettings();
    void LoadKeyList();
    void showKeyList();
    void reportUnreadableKeys();
    void ApplyServiceSwitch();
    void RefreshCurrentIP(std::function<void()> done = {});
    void showCurrentIP(const QString& answer);
    void announceCurrentIP();

    // The one boundary every handler runs through: an error that escapes
    // it is shown in the error box and goes no further.
    void runHandler(const std::function<void()>& handler);

    const AppConfig& m_config;
    const QString m_settingsPath;
    Dialogs& m_dialogs;
    KeyProtector m_protector;
    KeyList m_keys;
    UpdateCycle m_cycle;
    CycleScheduler* m_scheduler = nullptr;
    bool m_unreadableReported = false;
    std::function<bool()> m_trayAvailable = &QSystemTrayIcon::isSystemTrayAvailable;
    // The embedded tray icon's menu waits out the double-click time.
    QTimer* m_trayMenuDelay = nullptr;
    bool m_rightDoubleClicked = false;

    QLabel* Label2 = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* lbCurrentIP = nullptr;
    QLabel* lbService = nullptr;
    QTabWidget* PageControl = nullptr;
    QWidget* tabInformation = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label5 = nullptr;
    QWidget* tabAPIKeys = nullptr;
    QPushButton* btnAddKey = nullptr;
    QListWidget* ListAPIs = nullptr;
    QPushButton* btnDeleteKey = nullptr;
    QWidget* tabConfiguration = nullptr;
    QCheckBox* chMinimize = nullptr;
    QPushButton* btnSaveConfig = nullptr;
    QCheckBox* chService = nullptr;
    QSystemTrayIcon* TrayIcon = nullptr;
    QTimer* TimerAPI = nullptr;
    QMenu* PopupTrayIcon = nullptr;
    QAction* CloseTarnwick1 = nullptr;
};
