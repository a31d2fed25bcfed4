// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// POP3 command lines as the logs may show them: the password of PASS and the
// digest of APOP are replaced by "***". A digest beside the greeting's stamp
// (which the same log holds) can be cracked offline, so it is as secret as the
// password. Used by both sides: the connector and the local server.
#include <QByteArray>
#include <QByteArrayView>

// line: the command word, a blank and its argument, as sent or received.
QByteArray maskedPop3Command(QByteArrayView line);
