#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QLocalSocket;

// Whether the system service runs on this machine, as the desktop program
// asks it: one status query over the service's control channel, and the
// one line a person reads of it. Asks nothing else and changes nothing.
class ServiceProbe : public QObject
{
    Q_OBJECT
public:
    // The query gives up after this long.
    static constexpr int timeoutMs = 5000;
    // The window never waits for the connection: a channel too busy to take
    // it at once counts as no answer, and is asked again next time.
    static constexpr int connectWaitMs = 0;

    explicit ServiceProbe(QString socketPath, QObject* parent = nullptr);

    // Asks the service for its status; answered() follows. A query still
    // under way is left to finish.
    void ask();

    // The line for a status answer: how many keys the service updates and
    // its last result; empty when the text is not a status answer.
    static QString lineFor(const QString& statusText);

signals:
    // The line, or empty when no service answers.
    void answered(const QString& line);

private:
    void finish(const QString& line);

    const QString m_socketPath;
    QLocalSocket* m_socket = nullptr;
    QByteArray m_answer;
};
