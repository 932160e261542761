// Secret bytes on Linux: memory of their own from sodium_malloc.

#include "common/securebuffer.h"

#include <sodium.h>

#include <new>

SecureBuffer::SecureBuffer(std::size_t size)
{
    if (size == 0)
        return;
    // sodium_malloc needs the page size that sodium_init finds.
    if (sodium_init() < 0)
        throw std::bad_alloc();
    m_data = static_cast<unsigned char*>(sodium_malloc(size));
    if (!m_data)
        throw std::bad_alloc();
    m_size = size;
    sodium_memzero(m_data, m_size);
    // sodium_malloc tries to lock the bytes but does not say whether it could;
    // locking them again costs nothing and tells.
    m_locked = sodium_mlock(m_data, m_size) == 0;
}

void SecureBuffer::wipe()
{
    if (m_data)
        sodium_memzero(m_data, m_size);
}

void SecureBuffer::clear()
{
    // sodium_free wipes the bytes and unlocks them before it lets them go.
    if (m_data)
        sodium_free(m_data);
    m_data = nullptr;
    m_size = 0;
    m_locked = false;
}

void wipe(QString& text)
{
    if (!text.isEmpty())
        sodium_memzero(text.data(), size_t(text.size()) * sizeof(QChar));
}

void wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        sodium_memzero(bytes.data(), size_t(bytes.size()));
}
