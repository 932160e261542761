// The program's one-copy guard and restore channel on their own:
//   instanceholder NAME
// Prints "acquired" and then "listening", or "another copy" (exit code 0),
// or "failed: <why>" (exit code 1); once listening, prints "restore" for
// every restore request, until it is ended.

#include "app/singleinstance.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

void say(const QString& line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (QCoreApplication::arguments().size() != 2)
        return 2;
    const std::unique_ptr<SingleInstance> guard = SingleInstance::create(QCoreApplication::arguments().at(1));
    switch (guard->tryAcquire()) {
    case SingleInstance::Outcome::Acquired:
        say(QStringLiteral("acquired"));
        break;
    case SingleInstance::Outcome::AnotherCopyRuns:
        say(QStringLiteral("another copy"));
        return 0;
    case SingleInstance::Outcome::Failed:
        say(QStringLiteral("failed: ") + guard->errorString());
        return 1;
    }
    if (!guard->listenForRestore()) {
        say(QStringLiteral("failed: ") + guard->errorString());
        return 1;
    }
    QObject::connect(guard.get(), &SingleInstance::restoreRequested, [] { say(QStringLiteral("restore")); });
    say(QStringLiteral("listening"));
    return QCoreApplication::exec();
}
