/*
 * Keeps, per key, the last attempt and the health after the last cycle, plus the latest address
 * outcome and any service hold, and turns them into marks, row texts, tray lines and notices. Each
 * record method replaces a key's whole KeyAttempt under its case-folded name. startCycle clears
 * the address failure flag and recordAddress may set it. finishCycle turns the attempts into
 * m_health, stores the cycle's totals and hands the health before and after to notices. setHold is
 * separate from cycles and only changes what addressText and trayLine say.
 */
#include "service/statusbook.h"

#include <QSet>

namespace {

// Only hours and minutes in local time: a hold that ends tomorrow shows just its time of day.
QString clock(const QDateTime& at)
{
    return at.toLocalTime().toString(QStringLiteral("HH:mm"));
}

QString holdText(const QDateTime& until)
{
    return QStringLiteral("The service asked to wait until %1").arg(clock(until));
}

// Gives "1 key" for one and, for example, "3 keys" for three.
QString keys(qsizetype count)
{
    return count == 1 ? QStringLiteral("1 key") : QStringLiteral("%1 keys").arg(count);
}

} // namespace

bool KeyAttempt::isFailure() const
{
    // A Skipped entry fails even though it has no outcome, while NotYet and both waiting states
    // never count as failures.
    return state == State::Skipped || (state == State::Done && outcome && outcome->isFailure());
}

bool KeyAttempt::isRefusedKey() const
{
    // Only a Done attempt whose Refused outcome carries 401 or 403 counts; any other refused
    // status is left to isFailure.
    return state == State::Done && outcome && outcome->kind() == DownloadOutcome::Kind::Refused
        && (outcome->status() == 401 || outcome->status() == 403);
}

void StatusBook::recordSync(
    const QString& name, const DownloadOutcome& outcome, const QDateTime& at, const QDateTime& nextTry)
{
    // The answer may be up to the download's limit: kept for thousands of
    // keys it would weigh hundreds of MiB, and the row tells only its excerpt.
    KeyAttempt& attempt = m_attempts[fold(name)];
    // The whole attempt is replaced, so a skip reason from an earlier attempt is dropped. nextTry
    // goes into until, and the invalid default makes rowText leave out the retry sentence.
    attempt = KeyAttempt { KeyAttempt::State::Done, at, outcome.withoutAnswer(), {}, nextTry };
}

void StatusBook::recordWaitingForService(const QString& name, const QDateTime& until, const QDateTime& at)
{
    // The outcome is cleared, so the row no longer shows the earlier answer, and until holds the
    // end of the hold.
    m_attempts[fold(name)] = KeyAttempt { KeyAttempt::State::WaitingForService, at, std::nullopt, {}, until };
}

void StatusBook::setHold(const std::optional<QDateTime>& until, bool updateAsked)
{
    m_holdUntil = until;
    // The flag survives only while a hold exists: setHold(nullopt, true) leaves it false, so
    // trayLine never offers the Update now line without a hold.
    m_updateAskedInHold = until && updateAsked;
}

StatusBook::Mark StatusBook::mark(const QString& name) const
{
    // An unknown name yields a default KeyAttempt, whose NotYet state gives Mark::NotYet.
    const KeyAttempt last = attempt(name);
    switch (last.state) {
    case KeyAttempt::State::NotYet:
        return Mark::NotYet;
    case KeyAttempt::State::WaitingForNetwork:
    case KeyAttempt::State::WaitingForService:
        return Mark::Waiting;
    case KeyAttempt::State::Skipped:
        return Mark::Failed;
    case KeyAttempt::State::Done:
        break;
    }
    // Checked before isFailure so that a refused key shows as Refused rather than as Failed.
    if (last.isRefusedKey())
        return Mark::Refused;
    return last.isFailure() ? Mark::Failed : Mark::Updated;
}

void StatusBook::recordSkipped(const QString& name, const QString& why, const QDateTime& at)
{
    m_attempts[fold(name)] = KeyAttempt { KeyAttempt::State::Skipped, at, std::nullopt, why, {} };
}

void StatusBook::recordWaitingForNetwork(const QString& name, const QDateTime& at)
{
    m_attempts[fold(name)] = KeyAttempt { KeyAttempt::State::WaitingForNetwork, at, std::nullopt, {}, {} };
}

void StatusBook::recordAddress(const DownloadOutcome& outcome, const QDateTime& at)
{
    m_address = outcome.withoutAnswer();
    m_addressAt = at;
    // Only set here and only cleared by startCycle, so one failed address request anywhere in the
    // cycle marks it, even if a later one succeeds.
    if (outcome.isFailure())
        m_addressFailedInCycle = true;
}

void StatusBook::startCycle()
{
    m_addressFailedInCycle = false;
}

QList<StatusBook::Notice> StatusBook::finishCycle(const QStringList& names, const QDateTime& at)
{
    // Unlisted keys are dropped first, so m_health afterwards holds only the listed keys.
    keepOnly(names);
    QList<KeyHealth> before;
    QList<KeyHealth> now;
    qsizetype failures = 0;
    for (const QString& name : names) {
        const KeyAttempt current = attempt(name);
        // A key the cycle could not try yet keeps the health it had.
        const Health health = current.state == KeyAttempt::State::WaitingForNetwork
                || current.state == KeyAttempt::State::WaitingForService
            ? m_health.value(fold(name))
            : current.state == KeyAttempt::State::NotYet ? Health::Unknown
            : current.isFailure()                        ? Health::Failing
                                                         : Health::Working;
        // Skipped entries and failed Done attempts count; waiting keys do not. Example: 5 keys
        // with 1 skipped, 1 refused and 3 updated give 2 failures.
        if (current.isFailure())
            ++failures;
        // The skip reason, else the outcome's description, else empty for waiting or untried keys.
        const QString cause = current.state == KeyAttempt::State::Skipped ? current.skippedWhy
            : current.outcome                                             ? current.outcome->description()
                                                                          : QString();
        // The old health is read before the insert below; inserting first would make before equal
        // now and no notice would ever follow.
        before.append({ name, m_health.value(fold(name), Health::Unknown), {} });
        now.append({ name, health, cause });
        m_health.insert(fold(name), health);
    }
    m_cycleFinished = true;
    m_lastCycleAt = at;
    // Counts every name passed in, whatever became of it.
    m_lastCycleKeys = names.size();
    m_lastCycleFailures = failures;
    m_lastCycleAddressFailed = m_addressFailedInCycle;
    // The cycle counts as failed when any key failed or any address request in it failed.
    m_lastCycleFailed = failures > 0 || m_addressFailedInCycle;
    return notices(before, now);
}

void StatusBook::keepOnly(const QStringList& names)
{
    QSet<QString> listed;
    for (const QString& name : names)
        listed.insert(fold(name));
    // Both hashes are pruned by the same folded-name set, so an attempt and its health disappear
    // together.
    m_attempts.removeIf([&](const auto& entry) { return !listed.contains(entry.key()); });
    m_health.removeIf([&](const auto& entry) { return !listed.contains(entry.key()); });
}

void StatusBook::forget(const QString& name)
{
    m_attempts.remove(fold(name));
    m_health.remove(fold(name));
}

KeyAttempt StatusBook::attempt(const QString& name) const
{
    // value() gives a default NotYet attempt for a name never recorded.
    return m_attempts.value(fold(name));
}

QString StatusBook::rowText(const QString& name) const
{
    const KeyAttempt last = attempt(name);
    switch (last.state) {
    case KeyAttempt::State::NotYet:
        break;
    case KeyAttempt::State::Skipped:
        return QStringLiteral("Skipped: ") + last.skippedWhy;
    case KeyAttempt::State::WaitingForNetwork:
        return QStringLiteral("Waiting for the network");
    case KeyAttempt::State::WaitingForService:
        // For a waiting key, until is the end of the service's hold.
        return holdText(last.until);
    case KeyAttempt::State::Done:
        if (last.isRefusedKey()) {
            QString text = QStringLiteral("Refused by the service at %1: %2")
                               .arg(clock(last.at), last.outcome->description());
            // until is valid only when recordSync was given a next try.
            if (last.until.isValid())
                text += QStringLiteral(". Tried again at %1, or at once with Update now")
                            .arg(clock(last.until));
            return text;
        }
        // Done is set only by recordSync, which always stores an outcome, so the dereference has a
        // value.
        return (last.isFailure() ? QStringLiteral("Failed at %1: %2") : QStringLiteral("Updated at %1: %2"))
            .arg(clock(last.at), last.outcome->description());
    }
    return QStringLiteral("Not updated yet");
}

QString StatusBook::addressText() const
{
    // With an earlier address outcome the hold follows it on a second line; before any request
    // only the hold is shown.
    if (m_holdUntil) {
        const QString hold = holdText(*m_holdUntil);
        return m_address ? lastAddressText() + u'\n' + hold : hold;
    }
    return lastAddressText();
}

QString StatusBook::lastAddressText() const
{
    // Empty before the first address request.
    if (!m_address)
        return {};
    if (m_address->isFailure())
        return QStringLiteral("The address could not be fetched at %1: %2")
            .arg(clock(m_addressAt), m_address->description());
    // A request that did not fail but came back Empty.
    if (m_address->kind() == DownloadOutcome::Kind::Empty)
        return QStringLiteral("The service sent no address at %1").arg(clock(m_addressAt));
    return QStringLiteral("Fetched at %1").arg(clock(m_addressAt));
}

QString StatusBook::trayLine(bool serviceOn, qsizetype keyCount) const
{
    // The checks go in order of precedence: stopped service, no keys, an active hold, no finished
    // cycle, then the last cycle's totals.
    if (!serviceOn)
        return QStringLiteral("The service is stopped");
    if (keyCount == 0)
        return QStringLiteral("No API keys yet");
    if (m_holdUntil) {
        QString line = holdText(*m_holdUntil);
        if (m_updateAskedInHold)
            line += QStringLiteral("\nUpdate now: the next request goes out at %1").arg(clock(*m_holdUntil));
        return line;
    }
    if (!m_cycleFinished)
        return QStringLiteral("No update yet");
    // Example: 10 keys with 2 failures at 14:05 give "Last update 14:05: 2 of 10 keys failed".
    QString line = m_lastCycleFailures == 0
        ? QStringLiteral("Last update %1: %2 updated").arg(clock(m_lastCycleAt), keys(m_lastCycleKeys))
        : QStringLiteral("Last update %1: %2 of %3 failed")
              .arg(clock(m_lastCycleAt))
              .arg(m_lastCycleFailures)
              .arg(keys(m_lastCycleKeys));
    if (m_lastCycleAddressFailed)
        line += QStringLiteral(", the address could not be fetched");
    return line;
}

QList<StatusBook::Notice> StatusBook::notices(const QList<KeyHealth>& before, const QList<KeyHealth>& now)
{
    // Keyed by folded name, so a key whose letter case changed between cycles still matches.
    QHash<QString, Health> earlier;
    for (const KeyHealth& key : before)
        earlier.insert(fold(key.name), key.health);

    QList<KeyHealth> newlyFailing;
    bool oneStopped = false;
    QStringList recovered;
    for (const KeyHealth& key : now) {
        const Health was = earlier.value(fold(key.name), Health::Unknown);
        // Unknown to Failing counts as a new failure; Unknown to Working brings no notice.
        if (key.health == Health::Failing && was != Health::Failing) {
            newlyFailing.append(key);
            // Overwritten for each newly failing key, but only read when exactly one key newly
            // fails, so it describes that key.
            oneStopped = was == Health::Working;
        } else if (key.health == Health::Working && was == Health::Failing) {
            recovered.append(key.name);
        }
    }

    QList<Notice> result;
    // At most one failure notice: one sentence for a single key, otherwise a count line followed
    // by one "name: cause" line per key.
    if (newlyFailing.size() == 1) {
        const KeyHealth& key = newlyFailing.first();
        result.append({ (oneStopped ? QStringLiteral("The API key %1 stopped working: %2")
                                    : QStringLiteral("The API key %1 does not work: %2"))
                            .arg(key.name, key.cause),
            true });
    } else if (!newlyFailing.isEmpty()) {
        QStringList lines { QStringLiteral("%1 API keys do not work:").arg(newlyFailing.size()) };
        for (const KeyHealth& key : newlyFailing)
            lines << key.name + QStringLiteral(": ") + key.cause;
        result.append({ lines.join(u'\n'), true });
    }
    // Recoveries leave failure false. Example: a going from Working to Failing and b from Failing
    // to Working give "The API key a stopped working: …" and "The API key b works again".
    if (recovered.size() == 1)
        result.append({ QStringLiteral("The API key %1 works again").arg(recovered.first()) });
    else if (!recovered.isEmpty())
        result.append({ QStringLiteral("%1 API keys work again: %2")
                            .arg(recovered.size())
                            .arg(recovered.join(QStringLiteral(", "))) });
    return result;
}
