#pragma once

#include <QString>

#include <stdexcept>

// The one error type of the core: it carries the message the user sees.
// Window handlers catch it at their boundary and show it in the error box.
class TarnwickError : public std::runtime_error
{
public:
    explicit TarnwickError(const QString& message);
    QString message() const { return m_message; }

    static TarnwickError unableToWrite(const QString& path);
    // A file that is there but cannot be read; error is the system's errno.
    static TarnwickError unableToRead(const QString& path, int error);
    // The same, with the system's own words for why.
    static TarnwickError unableToRead(const QString& path, const QString& why);
    // A FIFO, device, socket or folder where a settings file belongs.
    static TarnwickError notRegularFile(const QString& path);

private:
    QString m_message;
};

// Text of the error box: the message, with "." added when its last
// character's code is above that of ".".
QString errorBoxText(const QString& message);

// Caption of the error box: the executable's file name up to its first ".",
// every letter after the first in lower case.
QString errorBoxCaption(const QString& executablePath);
