#pragma once

#include <QString>

#include <optional>

// Reads one line from standard input, without echo when it is a terminal
// (after showing prompt there); the line without its end. Nothing when
// standard input ends before a line. One implementation per platform.
std::optional<QString> readSecretLine(const QString& prompt);
