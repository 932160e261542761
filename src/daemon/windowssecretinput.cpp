/*
 * Reads one secret line from standard input. From a console it reads with echo off and puts the
 * mode back afterwards; otherwise it reads byte by byte, as UTF-8, from whatever standard input
 * is. Each read stops at a newline or after longest characters. It gives no value when input ends
 * before any character, and it clears its buffer before returning.
 */
#include "daemon/secretinput.h"

#include "common/securebuffer.h"

#include <QByteArray>

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// Room for the longest line taken, so that no copy of the key is left
// behind by a growing buffer.
constexpr qsizetype longest = 8192;

std::optional<QString> fromConsole(HANDLE input, DWORD mode, const QString& prompt)
{
    std::fputs(prompt.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    ::SetConsoleMode(input, (mode & ~DWORD(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
    std::wstring line;
    // Reserved once, so the buffer never moves and the wipe of its capacity reaches every
    // character read.
    line.reserve(std::size_t(longest));
    bool ended = false;
    wchar_t c = 0;
    for (;;) {
        DWORD read = 0;
        if (!::ReadConsoleW(input, &c, 1, &read, nullptr) || read == 0) {
            // An end of input after some characters still returns them; only an end before any
            // character gives no value.
            ended = line.empty();
            break;
        }
        if (c == L'\n' || line.size() == std::size_t(longest))
            break;
        // Every carriage return is dropped here, not only one at the end.
        if (c != L'\r')
            line += c;
    }
    ::SetConsoleMode(input, mode);
    std::fputs("\n", stderr);
    std::optional<QString> text;
    if (!ended)
        text = QString::fromWCharArray(line.data(), qsizetype(line.size()));
    ::SecureZeroMemory(line.data(), line.capacity() * sizeof(wchar_t));
    return text;
}

std::optional<QString> fromPipe(HANDLE input)
{
    QByteArray line;
    line.reserve(longest);
    bool ended = false;
    char c = 0;
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(input, &c, 1, &read, nullptr) || read == 0) {
            ended = line.isEmpty();
            break;
        }
        if (c == '\n' || line.size() == longest)
            break;
        line += c;
    }
    if (line.endsWith('\r'))
        line.chop(1);
    std::optional<QString> text;
    if (!ended)
        text = QString::fromUtf8(line);
    wipe(line);
    return text;
}

} // namespace

std::optional<QString> readSecretLine(const QString& prompt)
{
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    // Only a console answers GetConsoleMode; a redirected or missing input goes to fromPipe.
    if (input != INVALID_HANDLE_VALUE && input && ::GetConsoleMode(input, &mode))
        return fromConsole(input, mode, prompt);
    return fromPipe(input);
}
