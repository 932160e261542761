#include "support/windowfixture.h"

#include <QFile>
#include <QSignalSpy>

WindowFixture::WindowFixture(
    const QString& serviceUrl, int syncIntervalMs, const QList<QSslCertificate>& extraCa)
    : settingsPath(dir.filePath(QStringLiteral("tarnwick.ini")))
    , config(AppConfig::forPublisher(QStringLiteral("tarnwick.test"), serviceUrl, syncIntervalMs))
    , downloader(network, config.UserAgentText, extraCa)
{ }

WindowFixture::~WindowFixture() = default;

void WindowFixture::writeSettings(const QByteArray& content) const
{
    QFile file(settingsPath);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}

TFormTarnwick& WindowFixture::create()
{
    if (!form)
        form = std::make_unique<TFormTarnwick>(config, settingsPath, secrets, dialogs, downloader);
    return *form;
}

bool WindowFixture::start(int timeoutMs)
{
    create();
    QSignalSpy finished(form.get(), &TFormTarnwick::startSequenceFinished);
    form->FormCreate();
    return finished.count() > 0 || finished.wait(timeoutMs);
}
