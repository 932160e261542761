#include "service/updatecycle.h"

#include "service/downloader.h"

#include <QPointer>

#include <utility>

UpdateCycle::UpdateCycle(Downloader& downloader, SyncKeys syncKeys, QString serviceBaseUrl, QObject* parent)
    : QObject(parent)
    , m_downloader(downloader)
    , m_syncKeys(std::move(syncKeys))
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
    return QUrl::fromEncoded(
        serviceBaseUrl.toUtf8() + "/sync/" + QUrl::toPercentEncoding(key), QUrl::StrictMode);
}

void UpdateCycle::refreshAddress(std::function<void()> done)
{
    Q_ASSERT(!m_busy);
    m_busy = true;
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
    m_cycleKeys = m_syncKeys();
    m_next = 0;
    m_inCycle = !m_cycleKeys.isEmpty();
    if (m_inCycle)
        emit cycleStarted();
    if (m_cycleKeys.isEmpty()) {
        emit idle();
        return;
    }
    m_busy = true;
    syncNext();
}

void UpdateCycle::syncNext()
{
    // Entries without a usable key are skipped; the cycle goes on with the rest.
    while (m_next < m_cycleKeys.size() && syncUrl(m_serviceBaseUrl, m_cycleKeys.at(m_next)).isEmpty())
        ++m_next;
    if (m_next == m_cycleKeys.size()) {
        fetchAddress([this] { finishWork(); });
        return;
    }
    const qsizetype index = m_next++;
    const QString key = m_cycleKeys.at(index);
    QPointer<UpdateCycle> self(this);
    m_downloader.DownloadURL(syncUrl(m_serviceBaseUrl, key), [self, index](const DownloadOutcome& outcome) {
        if (!self)
            return;
        emit self->keySynced(index, outcome);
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

void UpdateCycle::fetchAddress(std::function<void()> then)
{
    QPointer<UpdateCycle> self(this);
    m_downloader.DownloadURL(
        addressUrl(m_serviceBaseUrl), [self, then = std::move(then)](const DownloadOutcome& outcome) {
            if (!self)
                return;
            emit self->addressFetched(outcome);
            emit self->addressRefreshed(outcome.answer());
            then();
        });
}

void UpdateCycle::finishWork()
{
    m_busy = false;
    m_cycleKeys.clear();
    if (std::exchange(m_inCycle, false))
        emit cycleFinished();
    if (m_tickWaiting) {
        m_tickWaiting = false;
        startCycle();
        return;
    }
    emit idle();
}
