// What secret buffers do alike on every platform; the memory itself is the
// platform's (linuxsecurebuffer.cpp, windowssecurebuffer.cpp).

#include "common/securebuffer.h"

#include <cstring>
#include <utility>

SecureBuffer SecureBuffer::copyOf(QByteArrayView bytes)
{
    // Allocation goes through the platform constructor, which throws std::bad_alloc on failure;
    // memcpy is skipped for an empty view.
    SecureBuffer buffer(std::size_t(bytes.size()));
    if (!bytes.isEmpty())
        std::memcpy(buffer.m_data, bytes.data(), buffer.m_size);
    return buffer;
}

SecureBuffer::~SecureBuffer()
{
    // clear() wipes before it frees, so a destroyed buffer leaves no secret behind.
    clear();
}

// The pointer, size and lock state are taken and other is left empty, so its destructor frees
// nothing.
SecureBuffer::SecureBuffer(SecureBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr))
    , m_size(std::exchange(other.m_size, 0))
    , m_locked(std::exchange(other.m_locked, false))
{ }

SecureBuffer& SecureBuffer::operator=(SecureBuffer&& other) noexcept
{
    // A self-move is skipped, because clearing first would free the very bytes about to be taken.
    if (this != &other) {
        clear();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_locked = std::exchange(other.m_locked, false);
    }
    return *this;
}

QByteArrayView SecureBuffer::view() const
{
    return QByteArrayView(m_data, qsizetype(m_size));
}
