/*
 * Builds one build's configuration from the publisher's domain, and places the settings file
 * beside the executable.
 */
#include "common/appconfig.h"

#include <QDir>
#include <QFileInfo>

AppConfig AppConfig::forPublisher(
    const QString& domain, const QString& serviceBaseUrl, int syncIntervalMs, const QString& extraCaFile)
{
    AppConfig config;
    config.AppTitle = QStringLiteral("Tarnwick by ") + domain;
    config.UserAgentText = QStringLiteral("Tarnwick/1.0 (by ") + domain + QStringLiteral(")");
    config.ServiceBaseURL = serviceBaseUrl;
    config.syncIntervalMs = syncIntervalMs;
    config.extraCaFile = extraCaFile;
    return config;
}

QString settingsFilePathFor(const QString& executablePath)
{
    const QFileInfo info(executablePath);
    const QString name = info.fileName();
    // Only the last dot counts: "tarnwick.bin.exe" gives "tarnwick.bin.ini", "tarnwick" gives
    // "tarnwick.ini", and ".tarnwick" leaves an empty base, so ".ini".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot < 0 ? name : name.left(dot);
    return info.dir().filePath(base + QStringLiteral(".ini"));
}
