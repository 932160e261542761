#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The user's secret store (the desktop keyring in the product, memory in
// tests). It holds the one master key that protects the stored API keys.
class SecretStore
{
public:
    virtual ~SecretStore() = default;

    // The secret stored under name, or std::nullopt when the store holds
    // none. Throws TarnwickError, saying what is missing, when the store
    // cannot be reached.
    virtual std::optional<QByteArray> readSecret(const QString& name) = 0;
    // Throws TarnwickError when the secret cannot be stored.
    virtual void writeSecret(const QString& name, const QByteArray& secret) = 0;
};
