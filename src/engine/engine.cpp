#include "engine/engine.h"

#include "service/answertext.h"
#include "settings/inifile.h"

#include <QDateTime>
#include <QTimer>

#include <memory>
#include <utility>

namespace {
// The address label's texts before an address is known: while the start
// sequence runs, and after it with no key.
const QString startingText = QStringLiteral("plase wait to start service...");
const QString noKeysHint = QStringLiteral("add API key to get started...");

// A warning names this many keys at most and counts the rest: a file of
// thousands that the keyring cannot open would make a dialog taller than
// the screen, its button out of reach.
constexpr qsizetype namedInWarning = 10;

QString someNames(const QStringList& names)
{
    if (names.size() <= namedInWarning)
        return names.join(QStringLiteral(", "));
    return QStringLiteral("%1 and %2 more")
        .arg(names.first(namedInWarning).join(QStringLiteral(", ")))
        .arg(names.size() - namedInWarning);
}
} // namespace

Engine::Engine(const AppConfig& config, QString settingsPath, KeyProtection& protection, UrlFetcher& fetcher,
    SystemEvents& events, Alarm& alarm, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settingsPath))
    , m_protection(protection)
    , m_keys(m_settings, m_protection)
    , m_cycle(
          fetcher, [this](const UpdateCycle::Ready& ready) { prepareTargets(ready); }, config.ServiceBaseURL,
          this)
    , m_scheduler(events, alarm, config.networkSettleMs)
    , m_keyringWaitMs(config.keyringWaitMs)
    , m_pace(config.syncIntervalMs)
    , m_currentIpText(::currentIpText(startingText))
{
    // The period counts from the program's start, whatever the start
    // sequence does; the service switch stops it when off.
    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("TimerAPI"));
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setInterval(config.syncIntervalMs);
    connect(m_timer, &QTimer::timeout, &m_scheduler, &CycleScheduler::timerTick);
    connect(&m_scheduler, &CycleScheduler::runCycle, this, &Engine::tick);
    connect(&m_scheduler, &CycleScheduler::waitingForNetworkChanged, this, &Engine::showWaitingForNetwork);
    m_timer->start();
    m_scheduler.setServiceActive(m_switches.service);

    m_holdTimer = new QTimer(this);
    m_holdTimer->setSingleShot(true);
    m_holdTimer->setTimerType(Qt::PreciseTimer);
    connect(m_holdTimer, &QTimer::timeout, this, &Engine::holdEnded);
    m_cycle.setHeld([this] { return m_pace.holdUntil(QDateTime::currentDateTimeUtc()).has_value(); });

    connect(&m_cycle, &UpdateCycle::addressRefreshed, this,
        [this](const QString& answer) { setCurrentIp(::currentIpText(answer)); });
    connect(&m_cycle, &UpdateCycle::announceAddress, this, [this] { emit announce(m_currentIpText); });
    connectStatus();
    m_protection.watchUnlocking([this] { keyringUnlocked(); });
}

void Engine::connectStatus()
{
    connect(&m_cycle, &UpdateCycle::keySynced, this, &Engine::recordSync);
    connect(&m_cycle, &UpdateCycle::keyHeld, this, [this](const QString& name) {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        if (!isListed(name))
            return;
        if (const std::optional<QDateTime> until = m_pace.holdUntil(now))
            m_status.recordWaitingForService(name, *until, now);
        emit statusChanged();
    });
    connect(&m_cycle, &UpdateCycle::keySkipped, this, [this](const QString& name, const QString& why) {
        if (!isListed(name))
            return;
        m_status.recordSkipped(name, why, QDateTime::currentDateTime());
        emit statusChanged();
    });
    connect(&m_cycle, &UpdateCycle::addressFetched, this, [this](const DownloadOutcome& outcome) {
        m_pace.recordAddress(outcome, QDateTime::currentDateTimeUtc());
        m_status.recordAddress(outcome, QDateTime::currentDateTime());
        followHold();
        emit statusChanged();
    });
    connect(&m_cycle, &UpdateCycle::cycleFinished, this, [this](const QStringList& names) {
        // A key deleted while the cycle ran is neither counted nor told of.
        QStringList listed;
        listed.reserve(names.size());
        for (const QString& name : names) {
            if (isListed(name))
                listed << name;
        }
        const QList<StatusBook::Notice> notices = m_status.finishCycle(listed, QDateTime::currentDateTime());
        emit statusChanged();
        // Each on its own: a long first one, cut to the balloon's length,
        // would take the second with it.
        for (const StatusBook::Notice& each : notices)
            emit notice(each.text, each.failure);
    });
    connect(this, &Engine::keysChanged, this, [this] {
        const QStringList names = m_keys.names();
        m_status.keepOnly(names);
        m_pace.keepOnly(names);
        m_listed.clear();
        m_listed.reserve(names.size());
        for (const QString& name : names)
            m_listed.insert(name.toCaseFolded());
    });
}

bool Engine::isListed(const QString& name) const
{
    const QString folded = name.toCaseFolded();
    return m_listed.contains(folded) && !m_replacedMeanwhile.contains(folded);
}

Engine::~Engine()
{
    m_protection.watchUnlocking({});
}

// Start sequence

void Engine::LoadSettings()
{
    // What interrupted saves left beside the file holds copies of the
    // protected keys: it goes before the file is read.
    m_settings.removeLeftoverTempFiles();
    m_settingsUnreadable = true;
    if (!m_settings.exists()) {
        writeSwitches(m_settings, m_switches);
    } else {
        // The key list is read from the same text in start(): a file of
        // thousands of keys is read and parsed once.
        m_startFile = m_settings.snapshot();
        m_switches = readSwitches(*m_startFile);
    }
    m_settingsUnreadable = false;
    applyServiceSwitch();
}

void Engine::start()
{
    m_startParts = 2;
    m_cycle.refreshAddress([this] { startPartDone(); });
    const auto keysRead = std::make_shared<bool>(false);
    const auto keysOpened = [this, keysRead] {
        *keysRead = true;
        emit keysChanged();
        startPartDone();
    };
    // A settings file that could not be read has already been reported.
    if (m_settingsUnreadable) {
        QTimer::singleShot(0, this, keysOpened);
        return;
    }
    const std::optional<IniFile> snapshot = std::exchange(m_startFile, std::nullopt);
    try {
        if (snapshot)
            m_keys.LoadKeyList(*snapshot, keysOpened);
        else
            m_keys.LoadKeyList(keysOpened);
    } catch (const TarnwickError&) {
        QTimer::singleShot(0, this, keysOpened);
        throw;
    }
    // An unlock prompt that nobody answers (an unattended machine after
    // login) holds no update: after m_keyringWaitMs the list shows its
    // entries, those that need the keyring as waiting for it, and the cycles
    // send the rest and the address. The answer, when it comes, completes
    // the start.
    QTimer::singleShot(m_keyringWaitMs, this, [this, keysRead] {
        if (!*keysRead && m_keys.showUnansweredRead())
            emit keysChanged();
    });
}

void Engine::startPartDone()
{
    if (--m_startParts > 0)
        return;
    // After a settings file that could not be read or written the steps
    // that follow its reading do not run.
    if (m_keys.isEmpty() && !m_settingsUnreadable)
        setCurrentIp(::currentIpText(noKeysHint));
    m_started = true;
    emit started();
}

QString Engine::takeUnreadableWarning()
{
    // Keys a locked keyring holds back are no other computer's: they are
    // told apart, and those that still do not open once it is unlocked are
    // told then.
    const QStringList locked = m_keys.lockedNames();
    QStringList others = m_keys.unreadableNames();
    for (const QString& name : locked)
        others.removeOne(name);
    QStringList warnings;
    if (!locked.isEmpty() && !std::exchange(m_lockedReported, true)) {
        warnings << QStringLiteral("These API Keys cannot be read while the keyring is locked: %1. They are "
                                   "kept, and used as soon as the keyring is unlocked.")
                        .arg(someNames(locked));
    }
    if (others.isEmpty() || std::exchange(m_unreadableReported, true))
        return warnings.join(QStringLiteral("\n\n"));
    const QString list = someNames(others);
    if (const std::optional<QString>& storeError = m_protection.storeError()) {
        warnings << QStringLiteral("These API Keys cannot be read now: %1. %2. They are kept but not used "
                                   "until the keyring can be reached again.")
                        .arg(list, *storeError);
    } else {
        warnings << QStringLiteral("These API Keys cannot be read on this computer: %1. %2")
                        .arg(list, m_protection.unreadableAdvice());
    }
    return warnings.join(QStringLiteral("\n\n"));
}

// Switches

void Engine::saveSwitches(const Switches& switches)
{
    writeSwitches(m_settings, switches);
    m_switches = switches;
    applyServiceSwitch();
}

void Engine::applyServiceSwitch()
{
    m_scheduler.setServiceActive(m_switches.service);
    if (m_switches.service) {
        // Enabling a running timer must not restart its period.
        if (!m_timer->isActive())
            m_timer->start();
        return;
    }
    m_timer->stop();
    m_cycle.dropWaitingTick();
}

// Keys

Engine::Done Engine::finishKeyChange(Done done)
{
    m_changingKeys = true;
    return [this, done = std::move(done)](const std::optional<TarnwickError>& error) {
        m_changingKeys = false;
        if (!error)
            emit keysChanged();
        done(error);
    };
}

void Engine::addKey(const QString& name, const QString& key, Done done)
{
    // A name already listed gets another key: the row starts afresh, and
    // the new key's first failure is told as any key's is.
    m_keys.addKey(name, key,
        [this, stored = name.trimmed(), finished = finishKeyChange(std::move(done))](
            const std::optional<TarnwickError>& error) {
            if (!error) {
                m_status.forget(stored);
                m_pace.forget(stored);
                if (m_cycle.isBusy())
                    m_replacedMeanwhile.insert(stored.toCaseFolded());
            }
            finished(error);
        });
}

void Engine::deleteKey(qsizetype row, Done done)
{
    m_keys.deleteKey(row, finishKeyChange(std::move(done)));
}

// Update cycle

void Engine::runCycle(bool userAsked)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const std::optional<QDateTime> until = m_pace.holdUntil(now);
    if (!until) {
        m_userAsked = m_userAsked || userAsked;
        m_cycle.tick();
        return;
    }
    // The hold holds: the cycle goes out when it ends, and the keys it
    // would send wait for it.
    m_cycleAfterHold = true;
    m_updateAskedInHold = m_updateAskedInHold || userAsked;
    m_status.setHold(until, m_updateAskedInHold);
    if (!m_cycle.isBusy()) {
        for (const QString& name : m_keys.names()) {
            if (m_pace.isKeyDue(name, now, m_updateAskedInHold))
                m_status.recordWaitingForService(name, *until, now);
        }
    }
    emit statusChanged();
}

void Engine::recordSync(const QString& name, const DownloadOutcome& outcome)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A request to wait is the service's, whatever became of the key since.
    if (RequestPace::asksToWait(outcome)) {
        m_pace.recordSync(name, outcome, now);
        followHold();
        if (isListed(name))
            m_status.recordWaitingForService(name, *m_pace.holdUntil(now), now);
        emit statusChanged();
        return;
    }
    if (!isListed(name))
        return;
    m_pace.recordSync(name, outcome, now);
    m_status.recordSync(name, outcome, now, m_pace.nextTry(name).value_or(QDateTime()));
    emit statusChanged();
}

void Engine::followHold()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const std::optional<QDateTime> until = m_pace.holdUntil(now);
    if (!until)
        return;
    m_status.setHold(until, m_updateAskedInHold);
    // A timer counts in int milliseconds; the longest hold is a day.
    m_holdTimer->start(static_cast<int>(now.msecsTo(*until)));
}

void Engine::holdEnded()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A timer may ring a moment early.
    if (const std::optional<QDateTime> until = m_pace.holdUntil(now)) {
        m_holdTimer->start(static_cast<int>(now.msecsTo(*until)) + 1);
        return;
    }
    m_status.setHold(std::nullopt, false);
    const bool userAsked = std::exchange(m_updateAskedInHold, false);
    const bool cycleDue = std::exchange(m_cycleAfterHold, false);
    emit statusChanged();
    if (cycleDue && m_switches.service)
        runCycle(userAsked);
}

void Engine::prepareTargets(const UpdateCycle::Ready& ready)
{
    // Entries that waited for the keyring are tried again at every cycle,
    // and sent in the same cycle when it answers in time. An unlock prompt
    // that nobody answers holds no update: after m_keyringWaitMs the cycle
    // goes on without them, and they count from the cycle after the answer.
    const auto begun = std::make_shared<bool>(false);
    const auto begin = [this, ready, begun] {
        if (std::exchange(*begun, true))
            return;
        // The snapshot holds the keys given anew before it: what it brings
        // for them is theirs. Only a snapshot's results are checked against
        // the names given anew, so this is the one place that forgets them.
        m_replacedMeanwhile.clear();
        QList<SyncTarget> targets = m_keys.syncTargets();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const bool userAsked = std::exchange(m_userAsked, false);
        for (SyncTarget& target : targets)
            target.deferred = target.skipped.isEmpty() && !m_pace.isKeyDue(target.name, now, userAsked);
        if (!targets.isEmpty())
            m_status.startCycle();
        ready(targets);
    };
    if (m_askingKeyringAgain || !m_keys.waitsForKeyring()) {
        begin();
        return;
    }
    QTimer::singleShot(m_keyringWaitMs, this, begin);
    askKeyringAgain(begin);
}

void Engine::keyringUnlocked()
{
    // Keys held back are used at once, not five minutes later.
    if (!m_keys.waitsForKeyring())
        return;
    if (m_askingKeyringAgain) {
        m_unlockedMeanwhile = true;
        return;
    }
    askKeyringAgain({});
}

void Engine::askKeyringAgain(std::function<void()> then)
{
    m_askingKeyringAgain = true;
    m_keys.reopen([this, then, unreadable = m_keys.unreadableNames(), locked = m_keys.lockedNames()] {
        m_askingKeyringAgain = false;
        // The list is shown anew only when an entry opened: rebuilding it
        // selects its first row again.
        const bool opened = m_keys.unreadableNames() != unreadable;
        if (opened)
            emit keysChanged();
        if (m_started && (opened || m_keys.lockedNames() != locked))
            emit unreadableChanged();
        if (then)
            then();
        // An unlock while the keyring was asked may have come after its
        // answer.
        if (std::exchange(m_unlockedMeanwhile, false))
            keyringUnlocked();
    });
}

void Engine::showWaitingForNetwork(bool waiting)
{
    // A held tick is no failure: its keys wait for the network. Work that
    // runs meanwhile records its own outcome for every key it tries.
    if (!waiting || m_cycle.isBusy())
        return;
    const QDateTime now = QDateTime::currentDateTime();
    // A refused key keeps saying so: it waits for its own turn.
    for (const QString& name : m_keys.names()) {
        if (!m_pace.isRefused(name))
            m_status.recordWaitingForNetwork(name, now);
    }
    emit statusChanged();
}

void Engine::setCurrentIp(const QString& text)
{
    m_currentIpText = text;
    emit currentIpChanged(text);
}

std::optional<qint64> Engine::msToNextTick() const
{
    if (!m_timer->isActive())
        return std::nullopt;
    return m_timer->remainingTime();
}
