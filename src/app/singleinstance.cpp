/*
 * Makes and checks the text line that asks for a restore.
 */
#include "app/singleinstance.h"

QByteArray SingleInstance::restoreRequestLine()
{
    return QByteArray::number(RestoreRequestMessage);
}

bool SingleInstance::isRestoreRequest(const QByteArray& line)
{
    QByteArray text = line;
    // Accepts CRLF line ends too.
    if (text.endsWith('\r'))
        text.chop(1);
    return text == restoreRequestLine();
}
