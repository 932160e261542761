#include "buildconfig.h"
#include "singleinstance.h"

#include "common/appconfig.h"
#include "service/cyclescheduler.h"
#include "service/downloader.h"
#include "service/timeralarm.h"
#include "settings/keychainstore.h"
#include "system/linuxsystemevents.h"
#include "ui/tformtarnwick.h"
#include "ui/widgetdialogs.h"

#include <QApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QSessionManager>
#include <QSslCertificate>

namespace {

// The program writes no log: Qt's own diagnostics go nowhere either.
void discardMessage(QtMsgType, const QMessageLogContext&, const QString&) { }

QList<QSslCertificate> extraCaCertificates(const QString& file)
{
    if (file.isEmpty())
        return {};
    return QSslCertificate::fromPath(file, QSsl::Pem);
}

} // namespace

int main(int argc, char* argv[])
{
    qInstallMessageHandler(discardMessage);
    // The command line is not read: Qt is shown the program's name alone.
    int qtArgc = argc > 0 ? 1 : 0;
    char* qtArgv[] = { argc > 0 ? argv[0] : nullptr, nullptr };
    QApplication app(qtArgc, qtArgv);

    AppConfig config = AppConfig::forPublisher(QString::fromUtf8(buildconfig::publisherDomain),
        QString::fromUtf8(buildconfig::serviceUrl), buildconfig::syncIntervalMs,
        QString::fromUtf8(buildconfig::extraCaFile));
    config.networkSettleMs = buildconfig::networkSettleMs;
    // On X11 the application name becomes the window's WM_CLASS class.
    QApplication::setApplicationName(config.AppTitle);
    QGuiApplication::setDesktopFileName(QString::fromUtf8(buildconfig::desktopFileName));
    QApplication::setQuitOnLastWindowClosed(false);

    const std::unique_ptr<SingleInstance> guard = SingleInstance::create(config.AppTitle);
    if (!guard->tryAcquire())
        return 0;

    QNetworkProxyFactory::setUseSystemConfiguration(true);
    QNetworkAccessManager network;
    Downloader downloader(network, config.UserAgentText, extraCaCertificates(config.extraCaFile));
    KeychainStore secrets(config.AppTitle);
    WidgetDialogs dialogs;
    TFormTarnwick form(
        config, settingsFilePathFor(QCoreApplication::applicationFilePath()), secrets, dialogs, downloader);

    LinuxSystemEvents systemEvents;
    TimerAlarm alarm;
    CycleScheduler scheduler(systemEvents, alarm, config.networkSettleMs);
    form.setCycleScheduler(scheduler);

    QObject::connect(guard.get(), &SingleInstance::restoreRequested, &form, &TFormTarnwick::RestoreRequest);
    QObject::connect(&form, &TFormTarnwick::startSequenceFinished, &form, &TFormTarnwick::showCentred);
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
    guard->listenForRestore();

    form.FormCreate();
    app.exec();
    return 0;
}
