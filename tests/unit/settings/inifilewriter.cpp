// A small program that changes a settings file the way Tarnwick does, for the
// tests that need a separate process: one run as an unprivileged user (root
// may write anything), one under a file size limit, or one killed mid-write.
//
//   inifilewriter [--max-file-size BYTES] write PATH SECTION KEY VALUE
//   inifilewriter [--max-file-size BYTES] delete PATH SECTION KEY
//   inifilewriter [--max-file-size BYTES] switches PATH SERVICE MINIMIZE   (0 or 1 each)
//   inifilewriter read PATH SECTION KEY   prints "value:" and the value or "<default>"
//   inifilewriter hammer PATH
//   inifilewriter clean PATH      removes what interrupted saves left
//
// Prints the error's message and exits with 1 when the store refuses.

#include "common/tarnwickerror.h"
#include "settings/inifile.h"
#include "settings/switches.h"

#include <QString>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace {

// Saves one complete state after another, forever; the test kills it.
[[noreturn]] void hammer(const QString& path)
{
    IniFile ini(path);
    const QString filler(200, QLatin1Char('x'));
    for (unsigned i = 0;; ++i) {
        ini.WriteBool(QStringLiteral("configuration"), QStringLiteral("service"), i % 2);
        ini.WriteString(QStringLiteral("apis"), QStringLiteral("key%1").arg(i % 7),
            QStringLiteral("v%1-").arg(i, 8, 10, QLatin1Char('0')) + filler);
        if (i % 5 == 0)
            ini.DeleteKey(QStringLiteral("apis"), QStringLiteral("key%1").arg((i + 3) % 7));
        if (i == 0) {
            std::puts("running");
            std::fflush(stdout);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    int first = 1;
    if (argc > 2 && QByteArray(argv[1]) == "--max-file-size") {
        // A disk that fills up: writes past the limit fail with EFBIG instead
        // of ending the process.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlim_t limit = std::strtoull(argv[2], nullptr, 10);
        const rlimit fileSize { limit, limit };
        if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0)
            return 2;
        first = 3;
    }
    const int count = argc - first;
    const QByteArray command = count > 0 ? argv[first] : "";
    auto arg = [&](int i) {
        return QString::fromLocal8Bit(argv[first + i]);
    };
    try {
        if (command == "write" && count == 5)
            IniFile(arg(1)).WriteString(arg(2), arg(3), arg(4));
        else if (command == "delete" && count == 4)
            IniFile(arg(1)).DeleteKey(arg(2), arg(3));
        else if (command == "hammer" && count == 2)
            hammer(arg(1));
        else if (command == "read" && count == 4)
            std::fputs(("value:" + IniFile(arg(1)).ReadString(arg(2), arg(3), QStringLiteral("<default>")))
                           .toLocal8Bit()
                           .constData(),
                stdout);
        else if (command == "switches" && count == 4) {
            IniFile ini(arg(1));
            writeSwitches(ini, Switches { arg(2) == "1", arg(3) == "1" });
        } else if (command == "clean" && count == 2)
            IniFile(arg(1)).removeLeftoverTempFiles();
        else
            return 2;
    } catch (const TarnwickError& error) {
        std::fputs(error.message().toLocal8Bit().constData(), stdout);
        return 1;
    }
    return 0;
}
