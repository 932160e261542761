#pragma once

#include "common/securebuffer.h"
#include "settings/keyprotection.h"

#include <QString>

#include <optional>

// The protection of the API keys in the system service's settings file: each
// key sealed with libsodium's secretbox under the service's sealing key (a
// systemd credential, or the key file that stands in for one), written as
// "tws1:" and the nonce and sealed bytes in base64url. The key is there from
// the start or not at all: nothing is asked, nothing is locked.
//
// Without a sealing key nothing is protected, so no key is added, and the
// values in the file stay closed as Unreachable, with the reason as the
// store's error.
class SealingKeyProtection : public KeyProtection
{
public:
    static constexpr std::size_t keyBytes = 32;

    // key: the sealing key, keyBytes long; or an empty buffer and why there
    // is none, a sentence for the administrator.
    SealingKeyProtection(SecureBuffer key, const QString& missingWhy);

    void protect(const QString& apiKey, ProtectDone done) override;
    void openKeys(const QStringList& storedValues, Ask ask, std::function<void()> done) override;
    std::optional<QString> unprotect(const QString& storedValue) const override;
    Closed whyClosed(const QString& storedValue) const override;
    const std::optional<QString>& storeError() const override { return m_missingWhy; }
    QString unreadableAdvice() const override;
    void watchUnlocking(std::function<void()>) override { }

    bool hasKey() const { return !m_key.isEmpty(); }

private:
    SecureBuffer m_key;
    std::optional<QString> m_missingWhy;
};
