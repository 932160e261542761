// Writes a settings file with a number of protected API keys whose master
// key is in the desktop keyring, as the program itself would store them, for
// the start-up and idle benchmarks and the end-to-end tests. Key i is named
// "key" and i in four digits, and its value is "k" and i followed by
// "-0123456789abcdef0123456789abcdef".
//   SEED_KEYS SETTINGS_FILE KEYRING_SERVICE KEY_COUNT
#include "common/tarnwickerror.h"
#include "settings/linuxkeychainstore.h"
#include "settings/linuxkeyprotection.h"
#include "support/keysteps.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s SETTINGS_FILE KEYRING_SERVICE KEY_COUNT\n", argv[0]);
        return 2;
    }
    KeychainStore store(QString::fromLocal8Bit(argv[2]));
    LinuxKeyProtection protector(store);
    const int count = QByteArray(argv[3]).toInt();
    // One write of the whole section: adding the keys one by one through the
    // settings file would make seeding, not the program, the slow part.
    QByteArray text("[configuration]\nservice=1\nminimize=1\n[apis]\n");
    try {
        for (int i = 0; i < count; ++i) {
            const QString key = QStringLiteral("k%1-0123456789abcdef0123456789abcdef").arg(i);
            text += QStringLiteral("key%1=%2\n")
                        .arg(i, 4, 10, QLatin1Char('0'))
                        .arg(protectNow(protector, key))
                        .toUtf8();
        }
    } catch (const TarnwickError& error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.message()));
        return 1;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
