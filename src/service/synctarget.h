#pragma once

#include <QString>

// One entry of the key list as a cycle sees it: the key to send, or why the
// entry is skipped.
struct SyncTarget
{
    QString name;
    QString key; // in clear; empty when skipped
    QString skipped; // why the entry is not sent, empty when it is
    // The service refused the key lately: this cycle passes over it, and
    // what the row says of it stays.
    bool deferred = false;
};
