#pragma once
// The program's version, as the local server's greeting and the
// "X-Quorvel-Version: " header line show it. The build sets it from the
// project's VERSION in CMakeLists.txt, the only place it is written.
#ifndef QUORVEL_VERSION
#error "QUORVEL_VERSION is set by the build from the project's VERSION"
#endif

inline constexpr char kProgramVersion[] = QUORVEL_VERSION;
