/*
 * Drives the Python fake of the update service from C++ tests. start makes or reuses a certificate
 * folder, writes the answer script, launches fakeservice.py through startHelper and takes the
 * ports from the JSON line it prints once it listens. answer and clearAnswers rewrite script.json,
 * which the service rereads on every request, while requests, paths and tlsFailures parse
 * log.jsonl. The temporary folder lives as long as the object, so the script, the log and
 * certificates it made outlast each restart; start stops any running service first.
 */
#include "support/fakeservice.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <algorithm>

namespace {

// Bounds in milliseconds for the helper's start-up and for each of the two waits in stop.
constexpr int readyTimeoutMs = 20000;
constexpr int stopTimeoutMs = 3000;

QString supportFile(const QString& name)
{
    // The macro must be a string literal: it is joined with the slash at compile time.
    return QStringLiteral(TARNWICK_TEST_SUPPORT_DIR "/") + name;
}

} // namespace

QList<QByteArray> LoggedRequest::header(const QByteArray& name) const
{
    QList<QByteArray> values;
    for (const auto& [headerName, value] : headers) {
        // A header sent more than once gives one value per occurrence, in logged order.
        if (headerName.compare(name, Qt::CaseInsensitive) == 0)
            values.append(value);
    }
    return values;
}

FakeService::FakeService() = default;

FakeService::~FakeService()
{
    stop();
}

bool FakeService::makeCertificates(const QString& dir, QString* error)
{
    QProcess make;
    // Runs the script through /bin/sh with the target folder as its one argument.
    make.start(QStringLiteral("/bin/sh"), { supportFile(QStringLiteral("makecerts.sh")), dir });
    // Not finishing within 20 seconds, crashing or a nonzero exit code all count as failure,
    // reported with the script's standard error.
    if (!make.waitForFinished(readyTimeoutMs) || make.exitStatus() != QProcess::NormalExit
        || make.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("makecerts.sh failed: ")
                + QString::fromLocal8Bit(make.readAllStandardError());
        return false;
    }
    return true;
}

QJsonObject FakeService::startHelper(
    QProcess& process, const QString& script, const QStringList& arguments, QString* error)
{
    // Separate channels keep standard error out of the ready line and leave it readable for the
    // error message.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QStringLiteral(TARNWICK_PYTHON), QStringList { supportFile(script) } + arguments);
    // One deadline covers the whole wait, so repeated short reads cannot stretch it past 20
    // seconds.
    const QDeadlineTimer deadline(readyTimeoutMs);
    QByteArray out;
    // Reads until a newline arrives, the deadline passes or the helper exits.
    while (!out.contains('\n') && !deadline.hasExpired()) {
        if (process.state() == QProcess::NotRunning)
            break;
        // Clamped to at least 1 ms so every wait stays bounded, since -1 would wait without limit.
        process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        out += process.readAllStandardOutput();
    }
    // Only the first line is parsed; with no newline at all, indexOf gives -1 and left(-1) takes
    // the whole output. Anything that is not a JSON object yields an empty object, which counts as
    // failure.
    const QJsonObject ready = QJsonDocument::fromJson(out.left(out.indexOf('\n'))).object();
    if (ready.isEmpty() && error)
        *error = script + QStringLiteral(" did not start: ")
            + QString::fromLocal8Bit(process.readAllStandardError());
    return ready;
}

bool FakeService::start(const Options& options)
{
    // Stopping first lets start be called again to restart with other options.
    stop();
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    m_certDir = options.certDir;
    // An empty certDir means certificates in the temporary folder, made only by a start that finds
    // no ca.pem there yet.
    if (m_certDir.isEmpty()) {
        m_certDir = m_dir.filePath(QStringLiteral("certs"));
        if (!QFileInfo::exists(m_certDir + QStringLiteral("/ca.pem"))
            && !makeCertificates(m_certDir, &m_error))
            return false;
    }
    // Written before launch, so the path given with --script already holds the current answers.
    writeScript();
    QStringList arguments { QStringLiteral("--certs"), m_certDir, QStringLiteral("--cert"), options.cert,
        QStringLiteral("--port"), QString::number(options.port), QStringLiteral("--script"),
        m_dir.filePath(QStringLiteral("script.json")), QStringLiteral("--log"),
        m_dir.filePath(QStringLiteral("log.jsonl")) };
    // Port 0 lets the helper pick a free plain-HTTP port, read back below as plain_port.
    if (options.plainHttp)
        arguments << QStringLiteral("--plain-port") << QStringLiteral("0");
    const QJsonObject ready = startHelper(m_process, QStringLiteral("fakeservice.py"), arguments, &m_error);
    // A missing field reads as 0, and a port of 0 is how start reports failure.
    m_port = quint16(ready.value(QStringLiteral("port")).toInt());
    m_plainPort = quint16(ready.value(QStringLiteral("plain_port")).toInt());
    return m_port != 0;
}

void FakeService::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(stopTimeoutMs)) {
        m_process.kill();
        m_process.waitForFinished(stopTimeoutMs);
    }
}

QString FakeService::baseUrl() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(m_port);
}

QString FakeService::caFile() const
{
    return m_certDir + QStringLiteral("/ca.pem");
}

void FakeService::answer(const QString& path, const QJsonObject& answer)
{
    // Inserting replaces any earlier answer for the same path.
    m_script.insert(path, answer);
    writeScript();
}

void FakeService::answer(const QString& path, const QJsonArray& answers)
{
    m_script.insert(path, answers);
    writeScript();
}

void FakeService::answer(const QString& path, const QByteArray& body, int status)
{
    // Hex carries any bytes through the JSON script: "ok" becomes "6f6b".
    answer(path,
        QJsonObject { { QStringLiteral("status"), status },
            { QStringLiteral("body_hex"), QString::fromLatin1(body.toHex()) } });
}

void FakeService::clearAnswers()
{
    m_script = {};
    writeScript();
}

void FakeService::writeScript()
{
    // Whole or not at all: the service reads the file on every request.
    QSaveFile file(m_dir.filePath(QStringLiteral("script.json")));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(m_script).toJson(QJsonDocument::Compact));
        file.commit();
    }
}

QList<QJsonObject> FakeService::logEntries() const
{
    QList<QJsonObject> entries;
    QFile file(m_dir.filePath(QStringLiteral("log.jsonl")));
    // A log that cannot be opened gives no entries.
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    // The piece after the final newline is empty, and it, like any line that does not parse,
    // becomes an empty object that is skipped.
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& line : lines) {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (!entry.isEmpty())
            entries.append(entry);
    }
    return entries;
}

QList<LoggedRequest> FakeService::requests() const
{
    QList<LoggedRequest> result;
    for (const QJsonObject& entry : logEntries()) {
        if (entry.value(QStringLiteral("event")).toString() != QLatin1String("request"))
            continue;
        LoggedRequest request;
        request.start = entry.value(QStringLiteral("start")).toDouble();
        request.end = entry.value(QStringLiteral("end")).toDouble();
        request.method = entry.value(QStringLiteral("method")).toString();
        request.path = entry.value(QStringLiteral("path")).toString().toLatin1();
        const QJsonArray headers = entry.value(QStringLiteral("headers")).toArray();
        for (const QJsonValue& header : headers) {
            const QJsonArray pair = header.toArray();
            // Each header is logged as a name and value pair; missing elements give empty bytes.
            request.headers.append({ pair.at(0).toString().toLatin1(), pair.at(1).toString().toLatin1() });
        }
        request.bodyLength = entry.value(QStringLiteral("body_length")).toInteger();
        request.status = entry.value(QStringLiteral("status")).toInt();
        request.outcome = entry.value(QStringLiteral("outcome")).toString();
        request.port = quint16(entry.value(QStringLiteral("port")).toInt());
        result.append(request);
    }
    // Lines are written when an answer ends; the order of arrival is what tests ask about.
    std::stable_sort(result.begin(), result.end(),
        [](const LoggedRequest& a, const LoggedRequest& b) { return a.start < b.start; });
    return result;
}

QList<QByteArray> FakeService::paths() const
{
    QList<QByteArray> result;
    for (const LoggedRequest& request : requests())
        result.append(request.path);
    return result;
}

int FakeService::tlsFailures() const
{
    int count = 0;
    for (const QJsonObject& entry : logEntries()) {
        if (entry.value(QStringLiteral("event")).toString() == QLatin1String("tls-failed"))
            ++count;
    }
    return count;
}

void FakeService::clearLog()
{
    // Empties the log in place, so later reads see only entries logged after this call.
    QFile::resize(m_dir.filePath(QStringLiteral("log.jsonl")), 0);
}
