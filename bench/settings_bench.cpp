// The settings file and the key list at many keys, in one process:
//   bench_settings [ROUNDS]
// For 100, 1000 and 5000 keys (protected with a master key in a secret store
// in memory): reading the key section, loading the key list (its first
// reading, with the master key known), adding a key and deleting it again;
// and, at 5000 keys, the first opening of the API Keys tab of a started
// window (offscreen); at 100, 1000 and 5000 keys, what the window does with the
// status changes of one update cycle. The baseline, measured in the same run, is reading the
// file and cutting it into lines: what any load must do. The tab is compared
// with the first opening of the Configuration tab.
// Prints each figure's median, min and max in ms and the ratios round by
// round.
#include "common/appconfig.h"
#include "engine/engine.h"
#include "service/downloader.h"
#include "service/updatecycle.h"
#include "settings/inifile.h"
#include "settings/keylist.h"
#include "settings/linuxkeyprotection.h"
#include "support/fakesystemevents.h"
#include "support/keysteps.h"
#include "support/manualalarm.h"
#include "support/memorysecretstore.h"
#include "support/scripteddialogs.h"
#include "ui/tformtarnwick.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTabWidget>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

double msOf(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void report(const char* label, const std::vector<double>& ms, const std::vector<double>& baseline)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < ms.size(); ++i)
        ratios.push_back(ms[i] / baseline[i]);
    std::printf("  %-26s median %8.2f ms (min %.2f, max %.2f); ratio to baseline median %.1f (min %.1f, max "
                "%.1f), %zu rounds\n",
        label, median(ms), *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()),
        median(ratios), *std::min_element(ratios.begin(), ratios.end()),
        *std::max_element(ratios.begin(), ratios.end()), ms.size());
}

void writeKeys(const QString& path, LinuxKeyProtection& protector, int count)
{
    QByteArray text("[configuration]\nservice=1\nminimize=1\n[apis]\n");
    for (int i = 0; i < count; ++i) {
        text += QStringLiteral("key%1=%2\n")
                    .arg(i, 4, 10, QLatin1Char('0'))
                    .arg(protectNow(protector, QStringLiteral("k%1-0123456789abcdef0123456789abcdef").arg(i)))
                    .toUtf8();
    }
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text);
}

double readAndSplit(const QString& path)
{
    return msOf([&] {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> lines = file.readAll().split('\n');
            Q_UNUSED(lines);
        }
    });
}

void benchKeyList(const QString& folder, int count, int rounds)
{
    const QString path = QStringLiteral("%1/keys%2.ini").arg(folder).arg(count);
    MemorySecretStore store;
    LinuxKeyProtection protector(store);
    writeKeys(path, protector, count);
    IniFile ini(path);
    KeyList keys(ini, protector);

    std::vector<double> baseline, section, load, add, remove;
    for (int round = 0; round < rounds; ++round) {
        baseline.push_back(readAndSplit(path));
        section.push_back(msOf([&] { ini.ReadSectionValues(QStringLiteral("apis")); }));
        // A list of its own each round: the first reading, as at start,
        // opens every value; the list below reads again after its changes.
        load.push_back(msOf([&] {
            KeyList fresh(ini, protector);
            loadNow(fresh);
        }));
        loadNow(keys);
        add.push_back(msOf([&] { addNow(keys, QStringLiteral("added"), QStringLiteral("added-key")); }));
        const qsizetype index = keys.count() - 1;
        remove.push_back(msOf([&] { deleteNow(keys, index); }));
    }
    std::printf("%d keys (baseline: read the file and cut it into lines, median %.2f ms):\n", count,
        median(baseline));
    report("read the key section", section, baseline);
    report("load the key list", load, baseline);
    report("add a key", add, baseline);
    report("delete a key", remove, baseline);
}

// The window over a settings file, its start sequence run to its end.
struct StartedWindow
{
    StartedWindow(const QString& settingsPath, MemorySecretStore& store)
        : protector(store)
        , engine(config, settingsPath, protector, downloader, systemEvents, alarm)
        , form(config, engine, dialogs)
    {
        QEventLoop started;
        QObject::connect(&form, &TFormTarnwick::startSequenceFinished, &started, &QEventLoop::quit);
        form.FormCreate();
        started.exec();
        form.show();
        QCoreApplication::processEvents();
    }

    const AppConfig config = AppConfig::forPublisher(
        QStringLiteral("tarnwick.test"), QStringLiteral("https://127.0.0.1:1"), AppConfig {}.syncIntervalMs);
    ScriptedDialogs dialogs;
    QNetworkAccessManager network;
    Downloader downloader { network, config.UserAgentText };
    FakeSystemEvents systemEvents;
    ManualAlarm alarm;
    LinuxKeyProtection protector;
    Engine engine;
    TFormTarnwick form;
};

// Opens a tab of a started window that has not shown it yet; the time until
// it is laid out and painted.
double firstOpening(const QString& settingsPath, MemorySecretStore& store, const char* tabName)
{
    StartedWindow window(settingsPath, store);
    auto* tabs = window.form.findChild<QTabWidget*>(QStringLiteral("PageControl"));
    auto* tab = window.form.findChild<QWidget*>(QLatin1String(tabName));
    return msOf([&] {
        tabs->setCurrentWidget(tab);
        QCoreApplication::processEvents();
        window.form.repaint();
    });
}

void benchKeysTab(const QString& folder, int count, int rounds)
{
    const QString path = QStringLiteral("%1/tab%2.ini").arg(folder).arg(count);
    MemorySecretStore store;
    {
        LinuxKeyProtection protector(store);
        writeKeys(path, protector, count);
    }
    std::vector<double> keysTab, configurationTab;
    for (int round = 0; round < rounds; ++round) {
        configurationTab.push_back(firstOpening(path, store, "tabConfiguration"));
        keysTab.push_back(firstOpening(path, store, "tabAPIKeys"));
    }
    std::printf("%d keys, first opening of a tab (baseline: the Configuration tab, median %.2f ms):\n", count,
        median(configurationTab));
    report("open the API Keys tab", keysTab, configurationTab);
}

// What the window does with the status changes of one update cycle in which
// every key is refused, with the API Keys tab open: the cycle's signals as
// the engine hears them, without the network.
void benchStatusOfACycle(const QString& folder, int count, int rounds)
{
    const QString path = QStringLiteral("%1/status%2.ini").arg(folder).arg(count);
    MemorySecretStore store;
    {
        LinuxKeyProtection protector(store);
        writeKeys(path, protector, count);
    }
    StartedWindow window(path, store);
    window.form.findChild<QTabWidget*>(QStringLiteral("PageControl"))
        ->setCurrentWidget(window.form.findChild<QWidget*>(QStringLiteral("tabAPIKeys")));
    QCoreApplication::processEvents();
    auto* updates = window.engine.findChild<UpdateCycle*>();
    const QStringList names = window.engine.keyNames();
    std::vector<double> baseline, cycle;
    for (int round = 0; round < rounds; ++round) {
        baseline.push_back(readAndSplit(path));
        cycle.push_back(msOf([&] {
            for (const QString& name : names)
                emit updates->keySynced(name, DownloadOutcome::refused(401, QStringLiteral("Unauthorized")));
            emit updates->addressFetched(DownloadOutcome::answered(QStringLiteral("203.0.113.7")));
            emit updates->cycleFinished(names);
            QCoreApplication::processEvents();
        }));
    }
    std::printf("%d keys, the window's part of a cycle's status (baseline: read the file and cut it into "
                "lines, median %.2f ms):\n",
        count, median(baseline));
    report("status of one cycle", cycle, baseline);
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? QByteArray(argv[1]).toInt() : 7;
    QTemporaryDir folder;
    for (const int count : { 100, 1000, 5000 })
        benchKeyList(folder.path(), count, rounds);
    benchKeysTab(folder.path(), 5000, rounds);
    for (const int count : { 100, 1000, 5000 })
        benchStatusOfACycle(folder.path(), count, rounds);
    return 0;
}
