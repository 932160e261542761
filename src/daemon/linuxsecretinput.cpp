#include "daemon/secretinput.h"

#include "common/securebuffer.h"

#include <QByteArray>

#include <cstdio>
#include <termios.h>
#include <unistd.h>

std::optional<QString> readSecretLine(const QString& prompt)
{
    termios saved {};
    const bool terminal = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        // Echo goes off before the prompt shows: switching it off flushes
        // what was typed ahead, which must not be a key typed at the prompt.
        termios quiet = saved;
        quiet.c_lflag &= tcflag_t(~ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        std::fputs(prompt.toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
    }
    // Room for the longest line taken, so that no copy of the key is left
    // behind by a growing buffer.
    constexpr qsizetype longest = 8192;
    QByteArray line;
    line.reserve(longest);
    bool ended = false;
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n <= 0) {
            ended = line.isEmpty();
            break;
        }
        if (c == '\n' || line.size() == longest)
            break;
        line += c;
    }
    if (terminal)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    if (line.endsWith('\r'))
        line.chop(1);
    if (ended)
        return std::nullopt;
    std::optional<QString> text = QString::fromLocal8Bit(line);
    wipe(line);
    return text;
}
