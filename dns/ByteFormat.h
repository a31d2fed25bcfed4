// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// printf-style formatting straight into bytes, so Windows-1251 text stays as it is.
#include <QByteArray>

#include <cstdarg>
#include <cstdio>

[[gnu::format(printf, 1, 2)]] inline QByteArray formatBytes(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    QByteArray out(n > 0 ? n : 0, Qt::Uninitialized);
    if (n > 0)
        std::vsnprintf(out.data(), size_t(n) + 1, format, args);
    va_end(args);
    return out;
}
