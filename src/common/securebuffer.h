#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>

// Bytes of a secret (a master key): held in memory of their own, kept out of
// swap where the system allows it, and wiped when freed. On Linux the memory
// comes from sodium_malloc, with guard pages around it and out of core dumps
// (mlock, MADV_DONTDUMP); on Windows it is pages of its own, locked with
// VirtualLock. Move-only, so that the bytes exist once.
class SecureBuffer
{
public:
    // Holds nothing.
    SecureBuffer() = default;
    // size bytes, all zero. Throws std::bad_alloc when the memory cannot be had.
    explicit SecureBuffer(std::size_t size);
    static SecureBuffer copyOf(QByteArrayView bytes);
    ~SecureBuffer();

    SecureBuffer(SecureBuffer&& other) noexcept;
    SecureBuffer& operator=(SecureBuffer&& other) noexcept;
    SecureBuffer(const SecureBuffer&) = delete;
    SecureBuffer& operator=(const SecureBuffer&) = delete;

    unsigned char* data() { return m_data; }
    const unsigned char* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    QByteArrayView view() const;
    // Whether the system keeps the bytes out of swap: false where the limit
    // of locked memory (RLIMIT_MEMLOCK, the working set) is used up.
    bool isLocked() const { return m_locked; }

    // Sets every byte to zero; the buffer keeps its size.
    void wipe();
    // Wipes and frees the bytes now; the buffer then holds nothing.
    void clear();

private:
    unsigned char* m_data = nullptr;
    std::size_t m_size = 0;
    bool m_locked = false;
};

// Overwrite the characters of a string, or the bytes of an array, that held a
// secret, before they are freed. Only this holder's copy is wiped: data() first
// gives a shared one a copy of its own, and the other holders keep theirs.
void wipe(QString& text);
void wipe(QByteArray& bytes);
