#include "support/windowfixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QSignalSpy>

WindowFixture::WindowFixture(const QString& serviceUrl, int syncIntervalMs, const QString& extraCaFile)
    : settingsPath(dir.filePath(QStringLiteral("tarnwick.ini")))
    , config(AppConfig::forPublisher(QStringLiteral("tarnwick.test"), serviceUrl, syncIntervalMs))
    , downloader(network, config.UserAgentText, extraCaFile)
{ }

WindowFixture::~WindowFixture()
{
    form.reset();
    engine.reset();
    protector.reset();
}

void WindowFixture::writeSettings(const QByteArray& content) const
{
    QFile file(settingsPath);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}

TFormTarnwick& WindowFixture::create()
{
    if (!form) {
        protector = std::make_unique<LinuxKeyProtection>(secrets);
        engine = std::make_unique<Engine>(config, settingsPath, *protector, downloader, systemEvents, alarm);
        form = std::make_unique<TFormTarnwick>(config, *engine, dialogs);
    }
    return *form;
}

bool WindowFixture::start(int timeoutMs)
{
    create();
    QSignalSpy finished(form.get(), &TFormTarnwick::startSequenceFinished);
    form->FormCreate();
    const bool done = finished.count() > 0 || finished.wait(timeoutMs);
    QCoreApplication::processEvents();
    return done;
}

void WindowFixture::settle()
{
    const QDeadlineTimer deadline(10000);
    while (engine->isChangingKeys() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    QCoreApplication::processEvents();
}
