#pragma once

#include "service/urlfetcher.h"

#include <QByteArray>
#include <QList>

// The update cycle's network, held in the test's hand: every request waits
// until the test ends it, so a test decides the order of events without
// sleeping. Only for tests of the cycle's own rules; the download itself is
// tested against the real local TLS service.
class FakeFetcher : public UrlFetcher
{
public:
    void DownloadURL(const QUrl& url, Done done) override;

    // Paths of every request asked for, in order ("/addr", "/sync/k1" …).
    QList<QByteArray> paths;

    bool waiting() const { return !m_waiting.isEmpty(); }
    // The path of the oldest request still waiting, empty when none.
    QByteArray waitingPath() const;
    // Ends the oldest waiting request with a whole answer (its text as the
    // download would trim it), or with another outcome.
    void finish(const QByteArray& body = {});
    void finish(const DownloadOutcome& outcome);

private:
    struct Request
    {
        QByteArray path;
        Done done;
    };
    QList<Request> m_waiting;
};
