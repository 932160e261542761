#pragma once

#include "service/downloadoutcome.h"

#include <QUrl>

#include <functional>

// What the update cycle needs of the network: one GET of a URL whose whole
// body is wanted, answered later. The product's is the Downloader; the
// cycle's unit tests put their own in its place to decide when and how each
// request ends.
class UrlFetcher
{
public:
    // done(outcome): the answer, counted only when it came whole with an
    // HTTP 2xx status, or why there is none. Called exactly once, never from
    // inside DownloadURL itself.
    using Done = std::function<void(const DownloadOutcome& outcome)>;

    virtual ~UrlFetcher() = default;
    virtual void DownloadURL(const QUrl& url, Done done) = 0;
};
