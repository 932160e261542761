#pragma once

#include "service/downloadoutcome.h"
#include "service/synctarget.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class UrlFetcher;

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
    // Hands the entries of the key list, in list order, to ready: at once,
    // or once the keyring has been asked again. Asked once per cycle, which
    // counts as running from then on.
    using Ready = std::function<void(const QList<SyncTarget>& targets)>;
    using PrepareTargets = std::function<void(Ready ready)>;

    UpdateCycle(
        UrlFetcher& fetcher, PrepareTargets prepare, QString serviceBaseUrl, QObject* parent = nullptr);

    // One address request; done runs after addressRefreshed was emitted.
    // While other work runs, that work refreshes the address at its end and
    // done follows at once.
    void refreshAddress(std::function<void()> done = {});
    // A timer tick: starts a cycle now, or lets one wait for the running work.
    void tick();
    // The timer was stopped: a tick still waiting is dropped with it. Work
    // already running goes on to its end.
    void dropWaitingTick() { m_tickWaiting = false; }
    bool isBusy() const { return m_busy; }
    // Whether the service has asked to be left alone for now: asked before
    // every request, so that an answer that asks to wait holds the rest of
    // the cycle, the address included.
    void setHeld(std::function<bool()> held) { m_held = std::move(held); }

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

    // What became of each request, for the status a person sees.
    void keySynced(const QString& name, const DownloadOutcome& outcome);
    // An entry the cycle passes over, and why, in plain words.
    void keySkipped(const QString& name, const QString& why);
    // An entry not sent because the service asked to wait.
    void keyHeld(const QString& name);
    void addressFetched(const DownloadOutcome& outcome);
    // A cycle over these entries (its snapshot, in list order) has ended.
    void cycleFinished(const QStringList& names);

private:
    void startCycle();
    void syncNext();
    void fetchAddress(std::function<void()> then);
    void finishWork();
    bool held() const { return m_held && m_held(); }
    void holdRest();

    UrlFetcher& m_fetcher;
    PrepareTargets m_prepare;
    std::function<bool()> m_held;
    QString m_serviceBaseUrl;
    bool m_busy = false;
    bool m_tickWaiting = false;
    bool m_inCycle = false;
    QList<SyncTarget> m_targets;
    qsizetype m_next = 0;
};
