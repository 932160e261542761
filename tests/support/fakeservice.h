#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// One request as the fake service received it.
struct LoggedRequest
{
    double start = 0; // seconds since the epoch
    double end = 0;
    QString method;
    QByteArray path; // raw, as the request line carried it
    QList<QPair<QByteArray, QByteArray>> headers;
    qint64 bodyLength = 0;
    int status = 0;
    QString outcome; // "sent", "cut" or "client-gone"
    quint16 port = 0;

    // Every value of a header, the name matched in any letter case.
    QList<QByteArray> header(const QByteArray& name) const;
};

// The local fake of the update service (tests/support/fakeservice.py) for
// tests in C++: HTTPS on 127.0.0.1 with a test CA made at start, answers a
// test scripts per path, and the log of every request.
class FakeService
{
public:
    struct Options
    {
        QString cert = QStringLiteral("server"); // server, otherhost, expired or untrusted
        bool plainHttp = false; // also answer plain HTTP on plainPort()
        QString certDir; // reuse these certificates; empty: make new ones
        quint16 port = 0; // 0: a free port
    };

    FakeService();
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    // Makes the certificates (unless given), starts the service and waits
    // until it listens. False, with errorString() set, when it cannot.
    bool start(const Options& options);
    bool start() { return start(Options {}); }
    void stop();
    QString errorString() const { return m_error; }

    quint16 port() const { return m_port; }
    quint16 plainPort() const { return m_plainPort; }
    // "https://127.0.0.1:<port>": the base URL of the service.
    QString baseUrl() const;
    QString certDir() const { return m_certDir; }
    QString caFile() const;

    // The answer for a path (see fakeservice.py for the fields and for
    // paths ending in "*"); the service reads it on its next request.
    void answer(const QString& path, const QJsonObject& answer);
    // Answers taken in turn, the last one repeating.
    void answer(const QString& path, const QJsonArray& answers);
    void answer(const QString& path, const QByteArray& body, int status = 200);
    void clearAnswers();

    QList<LoggedRequest> requests() const;
    QList<QByteArray> paths() const;
    // Handshakes that failed, e.g. because the client refused the certificate.
    int tlsFailures() const;
    void clearLog();

    // Runs a Python helper of tests/support with arguments and reads the one
    // JSON line it prints when ready. Null object on failure.
    static QJsonObject startHelper(
        QProcess& process, const QString& script, const QStringList& arguments, QString* error);
    // Makes a certificate folder with tests/support/makecerts.sh.
    static bool makeCertificates(const QString& dir, QString* error);

private:
    void writeScript();
    QList<QJsonObject> logEntries() const;

    QTemporaryDir m_dir;
    QString m_certDir;
    QProcess m_process;
    QJsonObject m_script;
    quint16 m_port = 0;
    quint16 m_plainPort = 0;
    QString m_error;
};
