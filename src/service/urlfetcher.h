#pragma once

#include <QByteArray>
#include <QUrl>

#include <functional>

// What the update cycle needs of the network: one GET of a URL whose whole
// body is wanted, answered later. The product's is the Downloader; the
// cycle's unit tests put their own in its place to decide when and how each
// request ends.
class UrlFetcher
{
public:
    // done(complete, body): complete is true when the body was read to its
    // end; false when the request could not be made or broke off. Called
    // exactly once, never from inside DownloadURL itself.
    using Done = std::function<void(bool complete, const QByteArray& body)>;

    virtual ~UrlFetcher() = default;
    virtual void DownloadURL(const QUrl& url, Done done) = 0;
};
