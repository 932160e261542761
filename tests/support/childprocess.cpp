/*
 * Helpers that end a test's child process within bounded waits and read its output one line at a
 * time.
 */
#include "support/childprocess.h"

#include <QProcess>

void stopProcess(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

QByteArray readLine(QProcess& process, int timeoutMs)
{
    // Waits only while no whole line is buffered; a timeout or closed output ends the wait, so the
    // read may give a partial line or nothing.
    while (!process.canReadLine() && process.waitForReadyRead(timeoutMs)) { }
    return process.readLine().trimmed();
}
