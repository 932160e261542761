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

    enum class Outcome {
        Acquired, // this process is now the one copy of the session
        AnotherCopyRuns,
        Failed, // the guard cannot be set up; errorString() says why
    };

    static std::unique_ptr<SingleInstance> create(const QString& name);

    // Takes the guard, held until the process ends. Failing to set it up is
    // never taken for another copy that runs.
    virtual Outcome tryAcquire() = 0;
    // Starts answering restore requests of other processes of the same user;
    // false, with errorString() set, when the channel cannot be opened.
    virtual bool listenForRestore() = 0;
    // Why the guard or the restore channel could not be set up.
    const QString& errorString() const { return m_errorString; }

    // The line a client writes to ask for a restore: "5120".
    static QByteArray restoreRequestLine();
    static bool isRestoreRequest(const QByteArray& line);

signals:
    void restoreRequested();

protected:
    void setErrorString(const QString& text) { m_errorString = text; }

private:
    QString m_errorString;
};
