// Secret bytes on Windows: pages of their own, locked, given back when the
// buffer ends.

#include "common/securebuffer.h"

#include <QTest>

#include <windows.h>

namespace {

// The allocation state of the page holding address; 0 when VirtualQuery fails, which matches
// neither MEM_COMMIT nor MEM_FREE.
DWORD stateOf(const void* address)
{
    MEMORY_BASIC_INFORMATION info {};
    if (::VirtualQuery(address, &info, sizeof info) == 0)
        return 0;
    return info.State;
}

} // namespace

class TestWindowsSecureBuffer : public QObject
{
    Q_OBJECT
private slots:
    void pagesOfItsOwn()
    {
        const void* address = nullptr;
        {
            SecureBuffer key = SecureBuffer::copyOf("0123456789abcdef0123456789abcdef");
            // Kept beyond the buffer's scope so its page can be checked after the destructor ran.
            address = key.data();
            QVERIFY(key.isLocked());
            QCOMPARE(stateOf(address), DWORD(MEM_COMMIT));
            QCOMPARE(key.view(), QByteArrayView("0123456789abcdef0123456789abcdef"));
            // Wiping keeps all 32 bytes but zeroes them.
            key.wipe();
            QCOMPARE(key.view(), QByteArrayView(QByteArray(32, '\0')));
        }
        // Freed, not just cleared: the pages went back to the system.
        QCOMPARE(stateOf(address), DWORD(MEM_FREE));
    }
};

QTEST_GUILESS_MAIN(TestWindowsSecureBuffer)
#include "tst_windowssecurebuffer.moc"
