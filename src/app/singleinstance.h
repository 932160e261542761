#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

// The one-copy-per-session guard and the restore channel beside it. The
// platform's implementation lives in its own file; the rest of the program
// sees only this.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    // The private message that asks the running copy to come to the front.
    static constexpr int RestoreRequestMessage = 0x1400;

    static std::unique_ptr<SingleInstance> create(const QString& name);

    // True when this process is now the one copy of the session; false when
    // another copy runs or the guard cannot be taken. Held until the process ends.
    virtual bool tryAcquire() = 0;
    // Starts answering restore requests of other processes of the same user.
    virtual void listenForRestore() = 0;

    // The line a client writes to ask for a restore: "5120".
    static QByteArray restoreRequestLine();
    static bool isRestoreRequest(const QByteArray& line);

signals:
    void restoreRequested();
};
