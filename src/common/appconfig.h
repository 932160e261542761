#pragma once

#include <QString>

// The constants a build of Tarnwick is made with. main() fills it from the
// build configuration; everything else receives it as an argument.
struct AppConfig
{
    QString AppTitle; // caption, window class, instance guard, tray tooltip, balloon title
    QString UserAgentText; // HTTP User-Agent of every request
    QString ServiceBaseURL; // "https://" + host, no trailing "/"
    int syncIntervalMs = 300000; // period of the update cycle
    int networkSettleMs = 5000; // from the network's return or resume to its cycle
    int keyringWaitMs = 10000; // how long a cycle waits for a keyring asked again
    QString extraCaFile; // PEM file of additional trusted CAs, empty for none
    QString serviceSocket; // where a running system service answers its status, empty for none

    static AppConfig forPublisher(const QString& domain, const QString& serviceBaseUrl, int syncIntervalMs,
        const QString& extraCaFile = {});
};

// The settings file lives beside the executable: its extension replaced by
// ".ini", or ".ini" appended when the file name has none.
QString settingsFilePathFor(const QString& executablePath);
