/*
 * Holds the core's user-facing error messages and shapes them for the error box. The message is
 * kept as a QString beside the runtime_error's narrow copy, so message() returns it without
 * conversion. The factory functions put paths into fixed sentences.
 */
#include "common/tarnwickerror.h"

#include <QDir>
#include <QFileInfo>

#include <cstring>

TarnwickError::TarnwickError(const QString& message)
    : std::runtime_error(message.toStdString())
    , m_message(message)
{ }

// A path in a message is written as the system writes paths: with
// backslashes on Windows, as its own dialogs show them.
TarnwickError TarnwickError::unableToWrite(const QString& path)
{
    return TarnwickError(QStringLiteral("Unable to write to %1").arg(QDir::toNativeSeparators(path)));
}

TarnwickError TarnwickError::unableToRead(const QString& path, int error)
{
    // strerror's text is in the locale's encoding, hence fromLocal8Bit.
    return unableToRead(path, QString::fromLocal8Bit(std::strerror(error)));
}

TarnwickError TarnwickError::unableToRead(const QString& path, const QString& why)
{
    return TarnwickError(QStringLiteral("Unable to read %1: %2").arg(QDir::toNativeSeparators(path), why));
}

TarnwickError TarnwickError::notRegularFile(const QString& path)
{
    return TarnwickError(
        QStringLiteral("Unable to read %1: it is not a regular file").arg(QDir::toNativeSeparators(path)));
}

QString errorBoxText(const QString& message)
{
    // "Disk full" becomes "Disk full."; a message ending in "!" or ")", whose codes are below that
    // of ".", stays as it is.
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + QLatin1Char('.');
    return message;
}

QString errorBoxCaption(const QString& executablePath)
{
    const QString name = QFileInfo(executablePath).fileName();
    // "TARNWICK.EXE" gives the stem "TARNWICK" and the caption "Tarnwick".
    const QString stem = name.section(QLatin1Char('.'), 0, 0);
    if (stem.isEmpty())
        return stem;
    return stem.left(1) + stem.mid(1).toLower();
}
