// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The name of an account that outlives changes of the account list: given by
// the list (ExternalServersClass) when the account is added and never given
// again by it, so that whatever holds it across a deletion or a reordering (a
// queued check, a session, a processing thread, a local client) still names
// the same account, or none. Indexes stay where they are the interface: the
// plug-in ABI and the rows of the tree and the grids.
#include <QHashFunctions>
#include <QtGlobal>

struct AccountId
{
    quint32 value = 0; // 0: no account

    constexpr AccountId() = default;
    constexpr explicit AccountId(quint32 v) : value(v) {}
    constexpr bool isValid() const { return value != 0; }

    friend constexpr bool operator==(AccountId a, AccountId b) { return a.value == b.value; }
    friend constexpr bool operator!=(AccountId a, AccountId b) { return a.value != b.value; }
    friend constexpr bool operator<(AccountId a, AccountId b) { return a.value < b.value; }
    friend size_t qHash(AccountId id, size_t seed = 0) noexcept { return qHash(id.value, seed); }
};
