// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// quorvel --authorize ACCOUNT: signs an OAuth2 account in on a machine that
// may have no browser of its own. The address to open is printed; the
// provider's redirect comes back to a loopback port of ours, and the tokens go
// to the token store. Nothing secret is ever printed.
#include <QString>
#include <cstdio>

namespace OAuthAuthorize {

enum ExitCode
{
    kDone = 0,
    kBadRequest = 2, // no such account, not an OAuth2 account, no usable provider
    kFailed = 5,     // the provider refused, or the tokens could not be stored
};

// Needs a QCoreApplication; runs its event loop until the sign-in ends.
int run(const QString &accountName, const QString &executableDir, std::FILE *out, std::FILE *err);

} // namespace OAuthAuthorize
