#pragma once

#include "common/appconfig.h"
#include "common/tarnwickerror.h"
#include "service/cyclescheduler.h"
#include "service/requestpace.h"
#include "service/statusbook.h"
#include "service/updatecycle.h"
#include "settings/inifile.h"
#include "settings/keylist.h"
#include "settings/keyprotection.h"
#include "settings/switches.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class Alarm;
class QTimer;
class SystemEvents;
class UrlFetcher;

// Everything Tarnwick does besides drawing it: the settings file, the
// protected key list, the update cycle with its timer, and the two switches.
// The window is a view of it: it calls the operations below and shows what
// the signals say. Operations that must ask the keyring answer through a
// callback; every failure is a TarnwickError.
class Engine : public QObject
{
    Q_OBJECT
public:
    using Done = std::function<void(const std::optional<TarnwickError>& error)>;

    // events and alarm: what the system says of the network and sleep, and
    // the clock of the cycles they call for.
    // protection: how the API keys are kept in the settings file.
    Engine(const AppConfig& config, QString settingsPath, KeyProtection& protection, UrlFetcher& fetcher,
        SystemEvents& events, Alarm& alarm, QObject* parent = nullptr);
    ~Engine() override;

    const QString& settingsPath() const { return m_settings.path(); }

    // Reads the two switches, or writes their defaults at the first start,
    // and applies the service switch. Throws TarnwickError.
    void LoadSettings();
    // The rest of the start sequence, meant for after the window is shown:
    // opens the stored keys and asks for the address; started() follows
    // when both are done.
    void start();
    bool hasStarted() const { return m_started; }

    const Switches& switches() const { return m_switches; }
    // Writes the switches and applies the service switch. Throws
    // TarnwickError when the file cannot be written; nothing changes then.
    void saveSwitches(const Switches& switches);

    // One key change at a time: while one runs, the list is being read anew.
    bool isChangingKeys() const { return m_changingKeys; }
    void addKey(const QString& name, const QString& key, Done done);
    void deleteKey(qsizetype row, Done done);
    // The warning for a name the settings file cannot hold, if any.
    static std::optional<QString> nameProblem(const QString& name) { return KeyList::nameProblem(name); }

    // A tick the scheduler lets through: starts a cycle, or lets one wait
    // for the running work. Keys the service refused wait their turn, and
    // while the service asks to wait the cycle goes out when it allows.
    void tick() { runCycle(false); }
    // "Update now": a tick that also sends the keys the service refused.
    void updateNow() { runCycle(true); }
    bool isCycleBusy() const { return m_cycle.isBusy(); }
    // How long until the timer's next tick; nullopt while it does not run.
    std::optional<qint64> msToNextTick() const;

    // The rows of the key list as the view shows them.
    QStringList keyRows() const { return m_keys.viewRows(); }
    bool hasKeys() const { return !m_keys.isEmpty(); }
    // The warning about entries that cannot be read, each kind once per
    // start (held back by a locked keyring, or not readable here); empty
    // when there is none to give.
    QString takeUnreadableWarning();

    const QString& currentIpText() const { return m_currentIpText; }
    // What became of the recent requests, per key and for the address.
    const StatusBook& status() const { return m_status; }
    // How often the service may be asked, from what it answered.
    const RequestPace& pace() const { return m_pace; }
    QStringList keyNames() const { return m_keys.names(); }

signals:
    // The address label's new text.
    void currentIpChanged(const QString& text);
    // A key's answer changed the address: text is what the label now shows.
    void announce(const QString& text);
    void keysChanged();
    void started();
    // The status of a key or of the address request changed.
    void statusChanged();
    // Keys stopped working (failure), or started working again: one notice
    // each.
    void notice(const QString& text, bool failure);
    // After the start, the keyring said anew why entries cannot be read:
    // takeUnreadableWarning may have a warning to give.
    void unreadableChanged();

private:
    void applyServiceSwitch();
    void setCurrentIp(const QString& text);
    void startPartDone();
    void prepareTargets(const UpdateCycle::Ready& ready);
    // Asks the keyring again for the entries that wait for it; then follows.
    void askKeyringAgain(std::function<void()> then);
    void keyringUnlocked();
    void showWaitingForNetwork(bool waiting);
    void runCycle(bool userAsked);
    void recordSync(const QString& name, const DownloadOutcome& outcome);
    // After an answer that may have asked to wait: holds the work to come.
    void followHold();
    void holdEnded();
    void connectStatus();
    bool isListed(const QString& name) const;
    Done finishKeyChange(Done done);

    // The settings file, for the switches; the key list has its keys.
    IniFile m_settings;
    // The settings file as LoadSettings read it, until start() reads its keys.
    std::optional<IniFile> m_startFile;
    KeyProtection& m_protection;
    KeyList m_keys;
    UpdateCycle m_cycle;
    // Between the timer (and the network's return) and the cycle.
    CycleScheduler m_scheduler;
    QTimer* m_timer = nullptr;
    const int m_keyringWaitMs;
    // Whether the keyring was asked again for some entries and has not answered yet.
    bool m_askingKeyringAgain = false;
    // Whether the keyring was unlocked while it was being asked.
    bool m_unlockedMeanwhile = false;
    Switches m_switches;
    StatusBook m_status;
    RequestPace m_pace;
    // Rings when the service's hold ends.
    QTimer* m_holdTimer = nullptr;
    // A tick came during the hold: its cycle goes out when the hold ends.
    bool m_cycleAfterHold = false;
    // "Update now" was chosen during the hold.
    bool m_updateAskedInHold = false;
    // The next cycle is the user's: it sends the refused keys too.
    bool m_userAsked = false;
    // The names of the list, case-folded: a running cycle's results for a
    // key deleted meanwhile are not recorded.
    QSet<QString> m_listed;
    // Names given another key while work ran, case-folded, until the next
    // cycle takes its keys: what the running cycle brings for them is the
    // old key's and is not recorded.
    QSet<QString> m_replacedMeanwhile;
    // The address label's text, from the start on.
    QString m_currentIpText;
    bool m_settingsUnreadable = false;
    int m_startParts = 0;
    bool m_started = false;
    bool m_changingKeys = false;
    bool m_unreadableReported = false;
    bool m_lockedReported = false;
};
