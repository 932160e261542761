// Secret bytes on Windows: pages of their own from VirtualAlloc, locked into
// memory (VirtualLock) so that they are not paged out, and wiped with
// SecureZeroMemory, which the compiler may not leave out.

#include "common/securebuffer.h"

#include <new>

#include <windows.h>

SecureBuffer::SecureBuffer(std::size_t size)
{
    if (size == 0)
        return;
    // VirtualAlloc hands out whole pages, zeroed.
    m_data = static_cast<unsigned char*>(::VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!m_data)
        throw std::bad_alloc();
    m_size = size;
    // Fails when the process's working set has no room left; the bytes are
    // then kept all the same.
    m_locked = ::VirtualLock(m_data, m_size) != 0;
}

void SecureBuffer::wipe()
{
    if (m_data)
        ::SecureZeroMemory(m_data, m_size);
}

void SecureBuffer::clear()
{
    if (m_data) {
        ::SecureZeroMemory(m_data, m_size);
        if (m_locked)
            ::VirtualUnlock(m_data, m_size);
        ::VirtualFree(m_data, 0, MEM_RELEASE);
    }
    m_data = nullptr;
    m_size = 0;
    m_locked = false;
}

void wipe(QString& text)
{
    if (!text.isEmpty())
        ::SecureZeroMemory(text.data(), size_t(text.size()) * sizeof(QChar));
}

void wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        ::SecureZeroMemory(bytes.data(), size_t(bytes.size()));
}
