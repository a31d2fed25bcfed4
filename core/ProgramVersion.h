// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's version, as the local server's greeting and the
// "X-Quorvel-Version: " header line show it. The build sets it from the
// project's VERSION in CMakeLists.txt, the only place it is written.
#ifndef QUORVEL_VERSION
#error "QUORVEL_VERSION is set by the build from the project's VERSION"
#endif

inline constexpr char kProgramVersion[] = QUORVEL_VERSION;

// The program's licence in one line, as --version and the About window name it.
inline constexpr char kProgramLicence[] =
    "Licence GPL-3.0-or-later: GNU GPL version 3 or later <https://www.gnu.org/licenses/gpl.html>";
