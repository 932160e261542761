#pragma once

#include <QByteArray>

class QProcess;

// Ends a helper process the test started, if it runs: asked first, then killed.
void stopProcess(QProcess& process);

// The helper's next line of output, trimmed; empty when none comes in time.
QByteArray readLine(QProcess& process, int timeoutMs = 20000);
