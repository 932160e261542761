#pragma once

#include "service/downloadoutcome.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class Downloader;

// Talks to the service's two endpoints, strictly one request after another:
// the address endpoint (ServiceBaseURL + "/addr") and, once per cycle for
// every stored key, the sync endpoint (ServiceBaseURL + "/sync/" + key).
//
// A cycle works on a snapshot of the key list taken when it starts. A tick
// that falls due while a cycle or an address request runs waits; at most one
// waits, and it starts right after the running work ends.
class UpdateCycle : public QObject
{
    Q_OBJECT
public:
    // syncKeys gives the key of every stored entry in list order, an empty
    // string for an entry that must be skipped; it is asked once per cycle.
    using SyncKeys = std::function<QStringList()>;

    UpdateCycle(Downloader& downloader, SyncKeys syncKeys, QString serviceBaseUrl, QObject* parent = nullptr);

    // One address request, only while no other work runs; done runs after
    // addressRefreshed was emitted.
    void refreshAddress(std::function<void()> done = {});
    // A timer tick: starts a cycle now, or lets one wait for the running work.
    void tick();
    // The timer was stopped: a tick still waiting is dropped with it. Work
    // already running goes on to its end.
    void dropWaitingTick() { m_tickWaiting = false; }
    bool isBusy() const { return m_busy; }

    static QUrl addressUrl(const QString& serviceBaseUrl);
    // The sync URL for a key: the key percent-encoded as one path segment.
    // Empty for a key that cannot be sent: empty, "." or "..".
    static QUrl syncUrl(const QString& serviceBaseUrl, const QString& key);

signals:
    // After every address request, with the trimmed answer (empty on failure).
    void addressRefreshed(const QString& answer);
    // After the address refresh that follows a non-empty sync answer.
    void announceAddress();
    // All work done, nothing waiting.
    void idle();

    // What became of each request, for the status a person sees. A cycle
    // reports its keys by their place in its snapshot.
    void cycleStarted();
    void keySynced(qsizetype index, const DownloadOutcome& outcome);
    void addressFetched(const DownloadOutcome& outcome);
    void cycleFinished();

private:
    void startCycle();
    void syncNext();
    void fetchAddress(std::function<void()> then);
    void finishWork();

    Downloader& m_downloader;
    SyncKeys m_syncKeys;
    QString m_serviceBaseUrl;
    bool m_busy = false;
    bool m_tickWaiting = false;
    bool m_inCycle = false;
    QStringList m_cycleKeys;
    qsizetype m_next = 0;
};
