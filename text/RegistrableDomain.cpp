// SPDX-License-Identifier: GPL-3.0-or-later
#include "RegistrableDomain.h"

#include <QByteArrayList>

#include <libpsl.h>

#include <algorithm>

namespace {
// Longer names and labels are no host names (RFC 1035 section 2.3.4).
constexpr qsizetype kMaxHostName = 253;
constexpr qsizetype kMaxLabel = 63;

bool isHostChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}
} // namespace

QByteArray RegistrableDomain(QByteArrayView host)
{
    QByteArray name = host.toByteArray().toLower();
    while (name.endsWith('.'))
        name.chop(1);
    if (name.isEmpty() || name.size() > kMaxHostName || name.startsWith('.') ||
        name.contains("..") || !std::all_of(name.begin(), name.end(), isHostChar))
        return {};
    for (const QByteArray &label : name.split('.')) {
        if (label.size() > kMaxLabel)
            return {};
    }
    // A dotted quad is an address, whatever the list says of its last number.
    if (std::all_of(name.begin(), name.end(),
                    [](char c) { return c == '.' || (c >= '0' && c <= '9'); }))
        return {};
    // The built-in list is read once and never freed; libpsl makes it safe to
    // share between threads.
    static const psl_ctx_t *const list = psl_builtin();
    if (!list)
        return {};
    const char *domain = psl_registrable_domain(list, name.constData());
    if (!domain)
        return {};
    return QByteArray(domain);
}

bool IsWithinDomain(QByteArrayView host, QByteArrayView domain)
{
    if (domain.isEmpty() || host.size() < domain.size())
        return false;
    const QByteArrayView tail = host.sliced(host.size() - domain.size());
    if (qstrnicmp(tail.data(), tail.size(), domain.data(), domain.size()) != 0)
        return false;
    return host.size() == domain.size() || host[host.size() - domain.size() - 1] == '.';
}
