#include "settings/linuxkeychainstore.h"

#include <QEventLoop>
#include <QTest>
#include <QTimer>

// The adapter on the real QtKeychain, its session bus a path where none
// runs (set by the test's environment), so that no real keyring is touched:
// every request fails at once, as without a secret service.
class TestKeychainStore : public QObject
{
    Q_OBJECT
private slots:
    // A dialog opened from an answer (the add-key error box) runs a nested
    // event loop: another request made meanwhile, a cycle asking again for
    // the keys, is still answered.
    void aDialogInAnAnswerHoldsNoOtherRequest()
    {
        KeychainStore store(QStringLiteral("tarnwick.test keychainstore"));
        std::optional<SecretStore::Reply> first;
        bool secondInsideFirst = false;
        bool second = false;
        store.readSecret(QStringLiteral("a"), [&](SecretStore::Reply reply) {
            first = reply;
            store.readSecret(QStringLiteral("b"), [&](SecretStore::Reply) { second = true; });
            QEventLoop dialog;
            QTimer poll;
            connect(&poll, &QTimer::timeout, &dialog, [&] {
                if (second)
                    dialog.quit();
            });
            poll.start(10);
            QTimer::singleShot(5000, &dialog, &QEventLoop::quit);
            dialog.exec();
            secondInsideFirst = second;
        });
        QTRY_VERIFY_WITH_TIMEOUT(first.has_value(), 30000);
        QCOMPARE(first->status, SecretStore::Status::Unreachable);
        QTRY_VERIFY_WITH_TIMEOUT(second, 30000);
        QVERIFY(secondInsideFirst);
    }
};

QTEST_GUILESS_MAIN(TestKeychainStore)
#include "tst_linuxkeychainstore.moc"
