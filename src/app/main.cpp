#include "buildconfig.h"
#include "processhardening.h"
#include "singleinstance.h"

#include "common/appconfig.h"
#include "common/tarnwickerror.h"
#include "engine/engine.h"
#include "service/downloader.h"
#include "settings/keychainstore.h"
#include "ui/tformtarnwick.h"
#include "ui/widgetdialogs.h"

#include <QApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QSessionManager>
#include <QSslCertificate>

#include <cstdio>

namespace {

// The program writes no log: Qt's own diagnostics go nowhere either.
void discardMessage(QtMsgType, const QMessageLogContext&, const QString&) { }

QList<QSslCertificate> extraCaCertificates(const QString& file)
{
    if (file.isEmpty())
        return {};
    return QSslCertificate::fromPath(file, QSsl::Pem);
}

// A start that cannot go on says why: on standard error, and in the error
// box for the user who started it from a menu.
int refuseStart(const QString& why)
{
    std::fputs(qPrintable(why + QLatin1Char('\n')), stderr);
    WidgetDialogs().ErrorBox(
        nullptr, errorBoxCaption(QCoreApplication::applicationFilePath()), errorBoxText(why));
    return 1;
}

} // namespace

int main(int argc, char* argv[])
{
    if (const QString why = hardenProcess(); !why.isEmpty()) {
        std::fputs(qPrintable(why + QLatin1Char('\n')), stderr);
        return 1;
    }
    qInstallMessageHandler(discardMessage);
    // The command line is not read: Qt is shown the program's name alone.
    int qtArgc = argc > 0 ? 1 : 0;
    char* qtArgv[] = { argc > 0 ? argv[0] : nullptr, nullptr };
    QApplication app(qtArgc, qtArgv);

    const AppConfig config = AppConfig::forPublisher(QString::fromUtf8(buildconfig::publisherDomain),
        QString::fromUtf8(buildconfig::serviceUrl), buildconfig::syncIntervalMs,
        QString::fromUtf8(buildconfig::extraCaFile));
    // On X11 the application name becomes the window's WM_CLASS class.
    QApplication::setApplicationName(config.AppTitle);
    QGuiApplication::setDesktopFileName(QString::fromUtf8(buildconfig::desktopFileName));
    QApplication::setQuitOnLastWindowClosed(false);

    const std::unique_ptr<SingleInstance> guard = SingleInstance::create(config.AppTitle);
    switch (guard->tryAcquire()) {
    case SingleInstance::Outcome::Acquired:
        break;
    case SingleInstance::Outcome::AnotherCopyRuns:
        return 0;
    case SingleInstance::Outcome::Failed:
        return refuseStart(guard->errorString());
    }
    const QString settingsPath = settingsFilePathFor(QCoreApplication::applicationFilePath());

    QNetworkProxyFactory::setUseSystemConfiguration(true);
    QNetworkAccessManager network;
    Downloader downloader(network, config.UserAgentText, extraCaCertificates(config.extraCaFile));
    KeychainStore secrets(config.AppTitle);
    WidgetDialogs dialogs;
    Engine engine(config, settingsPath, secrets, downloader);
    TFormTarnwick form(config, engine, dialogs);

    QObject::connect(guard.get(), &SingleInstance::restoreRequested, &form, &TFormTarnwick::RestoreRequest);
    QObject::connect(&form, &TFormTarnwick::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    // The end of the session asks the close question. The session manager must
    // allow interaction before a dialog opens; where it does not, it allows no
    // refusal either and the session ends.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &form, [&form](QSessionManager& session) {
        if (!session.allowsInteraction())
            return;
        if (!form.FormCloseQuery())
            session.cancel();
        session.release();
    });
    if (!guard->listenForRestore())
        return refuseStart(guard->errorString());

    form.FormCreate();
    app.exec();
    return 0;
}
