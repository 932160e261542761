/*
 * Builds the window fixture from two bases: WindowNetwork first, whose downloader EngineFixture
 * then uses. create() makes the engine and window once, start() runs the start sequence, and
 * settle() waits for key changes.
 */
#include "support/windowfixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>

WindowNetwork::WindowNetwork(const QString& userAgent, const QString& extraCaFile)
    : downloader(network, userAgent, extraCaFile)
{ }

// WindowNetwork comes first among the bases, so downloader is built before EngineFixture is given
// it.
WindowFixture::WindowFixture(const QString& serviceUrl, int syncIntervalMs, const QString& extraCaFile)
    : WindowNetwork(testConfig(serviceUrl).UserAgentText, extraCaFile)
    , EngineFixture(downloader, serviceUrl, syncIntervalMs)
{ }

WindowFixture::~WindowFixture()
{
    // The window is destroyed first, before the engine, dialogs and network it refers to.
    form.reset();
}

TFormTarnwick& WindowFixture::create()
{
    if (!form) {
        makeEngine();
        form = std::make_unique<TFormTarnwick>(config, *engine, dialogs);
    }
    return *form;
}

bool WindowFixture::start(int timeoutMs)
{
    create();
    // The spy exists before FormCreate, so a finish that FormCreate signals at once is counted
    // too.
    QSignalSpy finished(form.get(), &TFormTarnwick::startSequenceFinished);
    form->FormCreate();
    // count() catches a signal already emitted; otherwise wait() blocks for up to timeoutMs.
    const bool done = finished.count() > 0 || finished.wait(timeoutMs);
    // One more pass of the event loop runs the dialogs queued after the sequence ends.
    QCoreApplication::processEvents();
    return done;
}

void WindowFixture::settle()
{
    // Gives up after 10 s; the pass after the loop runs the dialogs that follow the change.
    const QDeadlineTimer deadline(10000);
    while (engine->isChangingKeys() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    QCoreApplication::processEvents();
}
