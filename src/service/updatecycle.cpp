/*
 * Runs the service requests one at a time. tick and refreshAddress set m_busy. startCycle asks
 * prepare for a snapshot of targets, syncNext sends them in order with an address request after
 * each non-empty answer, and one final address request closes the cycle. finishWork wipes the
 * keys, reports the cycle's end and then starts a waiting tick or emits idle. QPointer guards each
 * callback against the object being destroyed first.
 */
#include "service/updatecycle.h"

#include "common/securebuffer.h"
#include "service/urlfetcher.h"

#include <QPointer>
#include <QTimer>

UpdateCycle::UpdateCycle(UrlFetcher& fetcher, PrepareTargets prepare, QString serviceBaseUrl, QObject* parent)
    : QObject(parent)
    , m_fetcher(fetcher)
    , m_prepare(std::move(prepare))
    , m_serviceBaseUrl(std::move(serviceBaseUrl))
{ }

QUrl UpdateCycle::addressUrl(const QString& serviceBaseUrl)
{
    return QUrl(serviceBaseUrl + QStringLiteral("/addr"));
}

QUrl UpdateCycle::syncUrl(const QString& serviceBaseUrl, const QString& key)
{
    // "." and ".." cannot be one segment: percent-encoded or not they are
    // the same dot segment (Qt and servers alike resolve it), and would name
    // another path of the service.
    if (key.isEmpty() || key == QLatin1String(".") || key == QLatin1String(".."))
        return {};
    // toPercentEncoding escapes "/" and spaces too, so the key "a/b c" stays one segment:
    // "/sync/a%2Fb%20c".
    return QUrl::fromEncoded(
        serviceBaseUrl.toUtf8() + "/sync/" + QUrl::toPercentEncoding(key), QUrl::StrictMode);
}

void UpdateCycle::refreshAddress(std::function<void()> done)
{
    // While busy or held, no request goes out, but done still runs later from the event loop,
    // never before this call returns.
    if (m_busy || held()) {
        if (done)
            QTimer::singleShot(0, this, std::move(done));
        return;
    }
    m_busy = true;
    // done runs before finishWork, so its effects come before idle or a waiting cycle starts.
    fetchAddress([this, done = std::move(done)] {
        if (done)
            done();
        finishWork();
    });
}

void UpdateCycle::tick()
{
    if (m_busy) {
        m_tickWaiting = true;
        return;
    }
    startCycle();
}

void UpdateCycle::startCycle()
{
    m_busy = true;
    QPointer<UpdateCycle> self(this);
    m_prepare([self](const QList<SyncTarget>& targets) {
        if (!self)
            return;
        self->m_targets = targets;
        self->m_next = 0;
        // An empty list is never marked as a cycle, so finishWork emits no cycleFinished for it.
        self->m_inCycle = !targets.isEmpty();
        if (targets.isEmpty()) {
            self->finishWork();
            return;
        }
        self->syncNext();
    });
}

void UpdateCycle::syncNext()
{
    // Entries without a usable key are skipped; the cycle goes on with the rest.
    QUrl url;
    // url is assigned only for non-deferred entries, thanks to short-circuiting; when the loop
    // stops it holds the URL of the entry at m_next.
    while (m_next < m_targets.size()
        && (m_targets.at(m_next).deferred
            || (url = syncUrl(m_serviceBaseUrl, m_targets.at(m_next).key)).isEmpty())) {
        const SyncTarget& skipped = m_targets.at(m_next++);
        // Deferred entries pass without keySkipped, so their rows keep what they said.
        if (skipped.deferred)
            continue;
        emit keySkipped(skipped.name,
            skipped.skipped.isEmpty()
                ? QStringLiteral("the key \".\" or \"..\" cannot be sent to the service")
                : skipped.skipped);
    }
    // Checked after the skips, so those are still reported, and before each request, so a hold set
    // by the last answer stops the rest.
    if (held()) {
        holdRest();
        return;
    }
    if (m_next == m_targets.size()) {
        fetchAddress([this] { finishWork(); });
        return;
    }
    const SyncTarget& target = m_targets.at(m_next++);
    QPointer<UpdateCycle> self(this);
    // m_next already points past this entry, so the callback's syncNext moves on to the next one.
    m_fetcher.DownloadURL(url, [self, name = target.name](const DownloadOutcome& outcome) {
        if (!self)
            return;
        emit self->keySynced(name, outcome);
        // An empty answer goes straight to the next key; any other answer first refreshes the
        // address and announces it.
        if (outcome.answer().isEmpty()) {
            self->syncNext();
            return;
        }
        self->fetchAddress([self] {
            emit self->announceAddress();
            self->syncNext();
        });
    });
}

void UpdateCycle::holdRest()
{
    for (; m_next < m_targets.size(); ++m_next) {
        const SyncTarget& target = m_targets.at(m_next);
        // Reports only entries that would have been sent; deferred and unsendable ones after the
        // hold pass silently.
        if (!target.deferred && !syncUrl(m_serviceBaseUrl, target.key).isEmpty())
            emit keyHeld(target.name);
    }
    // A held cycle ends without its closing address request.
    finishWork();
}

void UpdateCycle::fetchAddress(std::function<void()> then)
{
    QPointer<UpdateCycle> self(this);
    m_fetcher.DownloadURL(
        addressUrl(m_serviceBaseUrl), [self, then = std::move(then)](const DownloadOutcome& outcome) {
            if (!self)
                return;
            // addressFetched comes before addressRefreshed, and only then does the continuation
            // run.
            emit self->addressFetched(outcome);
            emit self->addressRefreshed(outcome.answer());
            then();
        });
}

void UpdateCycle::finishWork()
{
    m_busy = false;
    // Reads and clears the flag at once, so each cycle reports its end exactly once.
    const bool cycleEnded = std::exchange(m_inCycle, false);
    QStringList names;
    // The keys in clear are not kept beyond the cycle, nor left in the
    // memory they are freed to.
    for (SyncTarget& target : m_targets) {
        names << target.name;
        wipe(target.key);
    }
    m_targets.clear();
    if (cycleEnded)
        emit cycleFinished(names);
    // Whoever heard of the end may have started new work already.
    if (m_busy)
        return;
    // A waiting tick starts its cycle at once; idle is emitted only when nothing follows.
    if (m_tickWaiting) {
        m_tickWaiting = false;
        startCycle();
        return;
    }
    emit idle();
}
