/*
 * Turns control requests into engine calls and replies, and turns engine signals into report
 * lines. handle dispatches on the command. Key changes are refused while the engine is already
 * changing keys; otherwise they finish later in the engine's callback, which both reports the
 * outcome and sends the reply. Key names are matched after trimming and without regard to case.
 * The last reported address is kept, so that only a change of address is reported.
 */
#include "daemon/servicecontrol.h"

#include "engine/engine.h"
#include "service/answertext.h"

#include <QDateTime>

#include <utility>

using controlprotocol::Command;
using controlprotocol::Reply;
using controlprotocol::Request;

namespace {

const QString busy = QStringLiteral("Another change of the API keys is under way; try again in a moment");

// Trims the wanted name and compares it without regard to case: "Home " finds a stored "home".
// Gives -1 when no name matches, and the first match when several do.
qsizetype rowOf(const QStringList& names, const QString& name)
{
    const QString wanted = name.trimmed();
    for (qsizetype row = 0; row < names.size(); ++row) {
        if (names.at(row).compare(wanted, Qt::CaseInsensitive) == 0)
            return row;
    }
    return -1;
}

} // namespace

ServiceControl::ServiceControl(Engine& engine, Report report, QObject* parent)
    : QObject(parent)
    , m_engine(engine)
    , m_report(std::move(report))
{
    // The address is told when it changes, not at every cycle that fetches
    // it again, nor when an answer brought none.
    connect(&m_engine, &Engine::currentIpChanged, this, [this](const QString& text) {
        // The text currentIpText gives for an empty address means no address came, so it is
        // skipped. exchange stores the new text and returns the old one, so a repeat of the last
        // reported address is not told again.
        if (text != currentIpText(QString()) && std::exchange(m_lastAddress, text) != text)
            m_report(Severity::Information, text);
    });
    // Keys that fail are errors: their names are not kept up to date.
    connect(&m_engine, &Engine::notice, this, [this](const QString& text, bool failure) {
        // simplified folds the engine's text onto one line, as every report line must be.
        m_report(failure ? Severity::Error : Severity::Information, text.simplified());
    });
}

void ServiceControl::handle(const Request& request, std::function<void(const Reply&)> respond)
{
    switch (request.command) {
    case Command::KeysAdd:
        addKey(request, std::move(respond));
        return;
    case Command::KeysDelete:
        deleteKey(request.name, std::move(respond));
        return;
    case Command::KeysList: {
        const QStringList names = m_engine.keyNames();
        // Each name is followed by a newline; an empty list gives empty text, not a lone newline.
        respond({ true, names.isEmpty() ? QString() : names.join(QLatin1Char('\n')) + QLatin1Char('\n') });
        return;
    }
    case Command::On:
    case Command::Off:
        setService(request.command == Command::On, std::move(respond));
        return;
    case Command::Update:
        // An update is refused while the switch is off. Otherwise tick starts one at once, and the
        // reply goes out without waiting for its result.
        if (!m_engine.switches().service) {
            respond({ false, QStringLiteral("Updates are off; switch them on with: tarnwick-service on") });
            return;
        }
        m_engine.tick();
        respond({ true, QStringLiteral("An update has started\n") });
        return;
    case Command::Status:
        respond({ true, statusText() });
        return;
    }
}

void ServiceControl::addKey(const Request& request, std::function<void(const Reply&)> respond)
{
    if (m_engine.isChangingKeys()) {
        respond({ false, busy });
        return;
    }
    const QString name = request.name.trimmed();
    // replaces is read before the change, to choose between "added" and "replaced" in the report
    // once the engine is done.
    const bool replaces = rowOf(m_engine.keyNames(), name) >= 0;
    m_engine.addKey(request.name, request.key,
        [this, name, replaces, respond = std::move(respond)](const std::optional<TarnwickError>& error) {
            if (error) {
                m_report(Severity::Error,
                    QStringLiteral("The API key %1 was not added: %2").arg(name, error->message()));
                respond({ false, error->message() });
                return;
            }
            m_report(Severity::Information,
                replaces ? QStringLiteral("The API key %1 was replaced").arg(name)
                         : QStringLiteral("The API key %1 was added").arg(name));
            respond({ true, QStringLiteral("Saved API Key correctly\n") });
        });
}

void ServiceControl::deleteKey(const QString& name, std::function<void(const Reply&)> respond)
{
    if (m_engine.isChangingKeys()) {
        respond({ false, busy });
        return;
    }
    // The row is found in the same name list it indexes, so row points at that list's entry.
    const qsizetype row = rowOf(m_engine.keyNames(), name);
    if (row < 0) {
        respond({ false, QStringLiteral("There is no API key named %1").arg(name) });
        return;
    }
    // The stored spelling of the name is used in the messages, not the request's: deleting "HOME"
    // reports "home" when that is how it was saved.
    const QString stored = m_engine.keyNames().at(row);
    m_engine.deleteKey(
        row, [this, stored, respond = std::move(respond)](const std::optional<TarnwickError>& error) {
            if (error) {
                m_report(Severity::Error,
                    QStringLiteral("The API key %1 was not removed: %2").arg(stored, error->message()));
                respond({ false, error->message() });
                return;
            }
            m_report(Severity::Information, QStringLiteral("The API key %1 was removed").arg(stored));
            respond({ true, QStringLiteral("API Key removed correctly\n") });
        });
}

void ServiceControl::setService(bool on, std::function<void(const Reply&)> respond)
{
    Switches switches = m_engine.switches();
    // The switch is saved even when it does not change, and the reply is always sent; only a real
    // change is reported.
    const bool changed = switches.service != on;
    switches.service = on;
    try {
        m_engine.saveSwitches(switches);
    } catch (const TarnwickError& error) {
        m_report(Severity::Error, error.message());
        respond({ false, error.message() });
        return;
    }
    const QString text = on ? QStringLiteral("Updates are on") : QStringLiteral("Updates are off");
    if (changed)
        m_report(Severity::Information, text);
    respond({ true, text + QLatin1Char('\n') });
}

QString ServiceControl::nextUpdateText() const
{
    const std::optional<qint64> ms = m_engine.msToNextTick();
    // With the switch off, or with no tick planned, there is no next update to show.
    if (!m_engine.switches().service || !ms)
        return QStringLiteral("none, updates are off");
    // The next update time is now plus the engine's remaining milliseconds, shown in local time.
    const QDateTime at = QDateTime::currentDateTime().addMSecs(*ms);
    return at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString ServiceControl::statusText() const
{
    const StatusBook& status = m_engine.status();
    const QStringList names = m_engine.keyNames();
    const bool on = m_engine.switches().service;
    QString text;
    text += QStringLiteral("Updates: %1\n").arg(on ? QStringLiteral("on") : QStringLiteral("off"));
    text += m_engine.currentIpText() + QLatin1Char('\n');
    if (const QString address = status.addressText(); !address.isEmpty())
        text += QStringLiteral("Address: %1\n").arg(address);
    // trayLine is given the switch and the key count, so the last-update line takes them into
    // account.
    text += QStringLiteral("Last update: %1\n").arg(status.trayLine(on, names.size()));
    text += QStringLiteral("Next update: %1\n").arg(nextUpdateText());
    text += QStringLiteral("API keys: %1\n").arg(names.size());
    // One indented line per key, in the engine's order, with that key's last result.
    for (const QString& name : names)
        text += QStringLiteral("  %1: %2\n").arg(name, status.rowText(name));
    return text;
}
