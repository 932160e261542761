/*
 * Checks SecureBuffer on Linux: it can be moved but not copied, holds zero-filled or copied bytes,
 * wipes them in place, and locks its memory where the process's limit allows. lockedKiB reads the
 * VmLck line from /proc/self/status, which lets lockedWhereAllowed see the lock taken and
 * released.
 */
#include "common/securebuffer.h"

#include <QFile>
#include <QTest>

#include <type_traits>

// Checked at compile time: no copy constructor or copy assignment, and a move constructor that
// does not throw.
static_assert(!std::is_copy_constructible_v<SecureBuffer> && !std::is_copy_assignable_v<SecureBuffer>);
static_assert(std::is_nothrow_move_constructible_v<SecureBuffer>);

namespace {

// The process's locked memory in kB, from /proc/self/status.
qint64 lockedKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // A line reads like "VmLck:     4 kB". After the six-character key, the first field is the
        // number. The function gives -1 if the file cannot be read or the line is missing.
        if (line.startsWith("VmLck:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace

class TestSecureBuffer : public QObject
{
    Q_OBJECT
private slots:
    void holdsItsBytes()
    {
        const SecureBuffer zeros(32);
        // A buffer made with a size is filled with zeros.
        QCOMPARE(zeros.size(), std::size_t(32));
        QCOMPARE(zeros.view(), QByteArray(32, '\0'));

        SecureBuffer key = SecureBuffer::copyOf("0123456789abcdef0123456789abcdef");
        QCOMPARE(key.view(), QByteArrayView("0123456789abcdef0123456789abcdef"));
        key.data()[0] = 'X';
        QVERIFY(key.view().startsWith("X123"));
        // wipe zeroes the bytes but keeps the size; clear then releases them and data() becomes
        // null.
        key.wipe();
        QCOMPARE(key.size(), std::size_t(32));
        QCOMPARE(key.view(), QByteArray(32, '\0'));
        key.clear();
        QVERIFY(key.isEmpty());
        QCOMPARE(key.data(), nullptr);

        // Copying nothing gives an empty buffer with null data.
        const SecureBuffer none = SecureBuffer::copyOf({});
        QVERIFY(none.isEmpty());
        QCOMPARE(none.data(), nullptr);
    }

    // The bytes exist once: a move hands them over and leaves nothing behind.
    void moveHandsTheBytesOver()
    {
        SecureBuffer first = SecureBuffer::copyOf("secret");
        // The address is kept to show that a move hands over the same storage.
        const unsigned char* bytes = first.data();
        SecureBuffer second(std::move(first));
        QVERIFY(first.isEmpty());
        QCOMPARE(first.data(), nullptr);
        QCOMPARE(second.data(), bytes);
        QCOMPARE(second.view(), QByteArrayView("secret"));

        SecureBuffer third = SecureBuffer::copyOf("other");
        // Move assignment replaces third's own bytes with second's storage.
        third = std::move(second);
        QVERIFY(second.isEmpty());
        QCOMPARE(third.data(), bytes);
        QCOMPARE(third.view(), QByteArrayView("secret"));
    }

    // Where the limit of locked memory allows (root has none), the bytes are
    // locked, and unlocked again when freed.
    void lockedWhereAllowed()
    {
        const qint64 before = lockedKiB();
        // -1 means the status could not be read.
        QVERIFY(before >= 0);
        {
            const SecureBuffer key(32);
            if (!key.isLocked())
                QSKIP("this system allows this process no locked memory");
            // The process's locked memory grows while the buffer lives.
            QVERIFY(lockedKiB() > before);
        }
        // It falls back to the earlier amount once the buffer is destroyed.
        QCOMPARE(lockedKiB(), before);
    }
};

QTEST_GUILESS_MAIN(TestSecureBuffer)
#include "tst_linuxsecurebuffer.moc"
