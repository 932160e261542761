#pragma once

#include "settings/keyprotection.h"

#include <QObject>

// Protects API keys with Windows' data protection (DPAPI): a key is
// encrypted for the user who runs the program, on this computer, with an
// entropy of the program's own besides, and written as one line of printable
// text with the prefix "twdp1:". There is no keyring and no master key: the
// system holds what opens the values, so nothing is ever unreachable, and a
// value protected for another user or computer stays closed as Unreadable
// (kept in the file, never used). The system never shows a prompt.
class WindowsKeyProtection : public QObject, public KeyProtection
{
    Q_OBJECT
public:
    explicit WindowsKeyProtection(QObject* parent = nullptr);

    void protect(const QString& apiKey, ProtectDone done) override;
    void openKeys(const QStringList& storedValues, Ask ask, std::function<void()> done) override;
    std::optional<QString> unprotect(const QString& storedValue) const override;
    Closed whyClosed(const QString&) const override { return Closed::Unreadable; }
    const std::optional<QString>& storeError() const override { return m_noStoreError; }
    QString unreadableAdvice() const override;
    // The user's data protection is never locked while the user is logged on.
    void watchUnlocking(std::function<void()>) override { }

    static bool isProtected(const QString& storedValue);

private:
    const std::optional<QString> m_noStoreError;
};
