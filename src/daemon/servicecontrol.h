#pragma once

#include "daemon/controlprotocol.h"
#include "daemon/servicereport.h"

#include <QObject>
#include <QString>

#include <functional>

class Engine;

// What the control channel's requests do to the engine, and the service's
// messages: errors, warnings and changes of state, one line each, through
// report. Neither ever holds a key.
class ServiceControl : public QObject
{
    Q_OBJECT
public:
    using Report = ServiceReport;

    ServiceControl(Engine& engine, Report report, QObject* parent = nullptr);

    void handle(
        const controlprotocol::Request& request, std::function<void(const controlprotocol::Reply&)> respond);

    // The status query's answer: the switch, the address, each key's last
    // result and time, the next update.
    QString statusText() const;

private:
    void addKey(
        const controlprotocol::Request& request, std::function<void(const controlprotocol::Reply&)> respond);
    void deleteKey(const QString& name, std::function<void(const controlprotocol::Reply&)> respond);
    void setService(bool on, std::function<void(const controlprotocol::Reply&)> respond);
    QString nextUpdateText() const;

    Engine& m_engine;
    Report m_report;
    QString m_lastAddress;
};
