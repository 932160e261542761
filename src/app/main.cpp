#include "app/platform.h"
#include "app/processhardening.h"
#include "app/singleinstance.h"
#include "buildconfig.h"

#include "common/appconfig.h"
#include "common/tarnwickerror.h"
#include "engine/engine.h"
#include "service/downloader.h"
#include "service/originproxyfactory.h"
#include "service/timeralarm.h"
#include "settings/keyprotection.h"
#include "system/systemevents.h"
#include "ui/tformtarnwick.h"
#include "ui/widgetdialogs.h"

#include <QApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QSessionManager>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// The platform plugin's last warning, kept for the one case where it is the
// reason of a fatal message that follows (a display that cannot be reached).
QString& lastPlatformWarning()
{
    static QString warning;
    return warning;
}

// The program writes no log: Qt's warnings and debug output go nowhere. A
// fatal or critical message is why the program cannot go on, and goes to the
// terminal, on one line; a fatal one ends the program with status 1.
void reportMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && context.category && QByteArray(context.category).startsWith("qt.qpa."))
        lastPlatformWarning() = message;
    if (type != QtFatalMsg && type != QtCriticalMsg)
        return;
    QString line = message.simplified();
    if (type == QtFatalMsg && !lastPlatformWarning().isEmpty())
        line = lastPlatformWarning().simplified() + QStringLiteral(": ") + line;
    std::fprintf(stderr, "tarnwick: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
    if (type == QtFatalMsg)
        std::_Exit(1);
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

// The session manager's word that the session ends now comes as a Quit
// event, which closes every window first: the window then closes without
// going to the tray or asking again (the question was asked before, while
// the end could still be refused). The program's own quit comes only once
// its window has closed.
class SessionEnd : public QObject
{
public:
    explicit SessionEnd(TFormTarnwick& form)
        : m_form(form)
    { }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit)
            m_form.EndWithSession();
        return false;
    }

private:
    TFormTarnwick& m_form;
};

} // namespace

int main(int argc, char* argv[])
{
    if (const QString why = hardenProcess(); !why.isEmpty()) {
        std::fputs(qPrintable(why + QLatin1Char('\n')), stderr);
        return 1;
    }
    qInstallMessageHandler(reportMessage);
    if (const QString why = platform::whyNoDisplay(); !why.isEmpty()) {
        std::fputs(qPrintable(why + QLatin1Char('\n')), stderr);
        return 1;
    }
    // The command line is not read: Qt is shown the program's name alone.
    int qtArgc = argc > 0 ? 1 : 0;
    char* qtArgv[] = { argc > 0 ? argv[0] : nullptr, nullptr };
    std::jthread warmUp = platform::warmUp();
    QApplication app(qtArgc, qtArgv);
    if (warmUp.joinable())
        warmUp.join();
    platform::useDesktopFont();

    AppConfig config = AppConfig::forPublisher(QString::fromUtf8(buildconfig::publisherDomain),
        QString::fromUtf8(buildconfig::serviceUrl), buildconfig::syncIntervalMs,
        QString::fromUtf8(buildconfig::extraCaFile));
    config.networkSettleMs = buildconfig::networkSettleMs;
    config.serviceSocket = QString::fromUtf8(buildconfig::serviceSocket);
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
    // Without it the desktop shows the raw id and a generic icon; nothing
    // else depends on it. The copy that runs, not one that ends at once.
    platform::introduceToDesktop(QGuiApplication::desktopFileName(), config.AppTitle);
    const QString settingsPath = settingsFilePathFor(QCoreApplication::applicationFilePath());

    // The desktop's proxy settings, asked for the service's origin only; Qt
    // owns the factory.
    QNetworkProxyFactory::setApplicationProxyFactory(new OriginProxyFactory);
    QNetworkAccessManager network;
    Downloader downloader(network, config.UserAgentText, config.extraCaFile);
    const std::unique_ptr<KeyProtection> protection = KeyProtection::create(config.AppTitle);
    WidgetDialogs dialogs;
    const std::unique_ptr<SystemEvents> systemEvents = platform::systemEvents();
    TimerAlarm alarm;
    Engine engine(config, settingsPath, *protection, downloader, *systemEvents, alarm);
    TFormTarnwick form(config, engine, dialogs);

    QObject::connect(guard.get(), &SingleInstance::restoreRequested, &form, &TFormTarnwick::RestoreRequest);
    QObject::connect(&form, &TFormTarnwick::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    // The end of the session asks the close question. The session manager must
    // allow interaction before a dialog opens; where it does not, it allows no
    // refusal either and the session ends. "Minimize on close" keeps the
    // program when its window is closed, not when the session ends: the
    // window would only go to the tray and the whole logout be refused.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &form, [&form](QSessionManager& session) {
        if (form.closesToTray() || !session.allowsInteraction())
            return;
        if (!form.FormCloseQuery())
            session.cancel();
        session.release();
    });
    SessionEnd sessionEnd(form);
    app.installEventFilter(&sessionEnd);
    if (!guard->listenForRestore())
        return refuseStart(guard->errorString());

    form.FormCreate();
    app.exec();
    return 0;
}
