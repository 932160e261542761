/*
 * Queues each request in arrival order and completes them oldest first, only when the test calls
 * finish; every path is also recorded.
 */
#include "support/fakefetcher.h"

#include "service/answertext.h"

#include <QUrl>

void FakeFetcher::DownloadURL(const QUrl& url, Done done)
{
    const QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
    paths << path;
    m_waiting << Request { path, std::move(done) };
}

QByteArray FakeFetcher::waitingPath() const
{
    return m_waiting.isEmpty() ? QByteArray() : m_waiting.first().path;
}

void FakeFetcher::finish(const QByteArray& body)
{
    finish(DownloadOutcome::answered(answerText(body)));
}

void FakeFetcher::finish(const DownloadOutcome& outcome)
{
    if (m_waiting.isEmpty())
        return;
    // Taken off the queue before its callback runs, so a request made from the callback queues
    // behind the rest.
    const Request request = m_waiting.takeFirst();
    request.done(outcome);
}
