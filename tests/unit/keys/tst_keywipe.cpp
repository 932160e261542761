// Keys opened in clear are wiped before their memory is freed: the test looks
// for a key through the process's own writable memory (/proc/self/mem). The
// pattern it looks for is kept masked, so that the search holds no clear copy
// of its own.
#include "common/securebuffer.h"
#include "settings/inifile.h"
#include "settings/keylist.h"
#include "settings/linuxkeyprotection.h"
#include "support/keysteps.h"
#include "support/memorysecretstore.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr unsigned char mask = 0xA5;

// A key as its UTF-16 characters in memory, each byte masked.
using Pattern = QByteArray;

// 32 random letters and digits, made in place: no other copy exists.
QString randomKey()
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString key(32, QLatin1Char('-'));
    for (QChar& c : key)
        c = QLatin1Char(alphabet[QRandomGenerator::global()->bounded(36)]);
    return key;
}

Pattern patternOf(const QString& key)
{
    Pattern pattern(reinterpret_cast<const char*>(key.constData()), key.size() * qsizetype(sizeof(QChar)));
    for (char& byte : pattern)
        byte = char(byte ^ mask);
    return pattern;
}

bool matchesAt(const unsigned char* at, const Pattern& pattern)
{
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if ((at[i] ^ mask) != static_cast<unsigned char>(pattern[i]))
            return false;
    }
    return true;
}

// Whether the key is anywhere in the process's writable memory.
bool inMemory(const Pattern& pattern)
{
    constexpr size_t chunk = 1 << 20;
    QByteArray buffer(qsizetype(chunk), '\0');
    auto* data = reinterpret_cast<unsigned char*>(buffer.data());
    const size_t length = size_t(pattern.size());
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    FILE* maps = std::fopen("/proc/self/maps", "r");
    char line[512];
    bool found = false;
    while (mem >= 0 && maps && !found && std::fgets(line, sizeof line, maps)) {
        unsigned long begin = 0;
        unsigned long end = 0;
        char perms[5] = {};
        if (std::sscanf(line, "%lx-%lx %4s", &begin, &end, perms) != 3 || perms[0] != 'r' || perms[1] != 'w'
            || std::strstr(line, "[vvar"))
            continue;
        // Chunks overlap by the pattern's length, less one byte.
        for (unsigned long at = begin; !found && at + length <= end; at += chunk - (length - 1)) {
            const ssize_t got = ::pread(mem, data, std::min<size_t>(chunk, end - at), off_t(at));
            if (got < ssize_t(length))
                break;
            for (size_t i = 0; !found && i + length <= size_t(got); ++i)
                found = matchesAt(data + i, pattern);
        }
    }
    if (maps)
        std::fclose(maps);
    if (mem >= 0)
        ::close(mem);
    wipe(buffer);
    return found;
}

} // namespace

class TestKeyWipe : public QObject
{
    Q_OBJECT
private slots:
    // The search finds a key in clear, and no longer once it is wiped.
    void searchFindsAClearKey()
    {
        QString key = randomKey();
        const Pattern pattern = patternOf(key);
        QVERIFY(inMemory(pattern));
        wipe(key);
        QVERIFY(!inMemory(pattern));
    }

    // Protecting a key and reading the list, which opens every key to count
    // its characters, leave no key in clear behind.
    void protectingAndReadingLeaveNoClearKey()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tarnwick.ini"));
        MemorySecretStore store;
        QString key = randomKey();
        const Pattern pattern = patternOf(key);
        const QString value = protectWith(store, key);
        wipe(key);
        QVERIFY(!inMemory(pattern));

        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[apis]\nhome=" + value.toLatin1() + "\n");
        file.close();
        LinuxKeyProtection protector(store);
        KeyList keys(IniFile(path), protector);
        loadNow(keys);
        // Looked for first: what the test allocates next may take the memory
        // the key was freed to.
        QVERIFY(!inMemory(pattern));
        QCOMPARE(keys.count(), 1);
        QCOMPARE(keys.at(0).keyLength, 32);
    }
};

QTEST_GUILESS_MAIN(TestKeyWipe)
#include "tst_keywipe.moc"
