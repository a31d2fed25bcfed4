// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Texts that users, their mail clients, their log filters and translations
// know word for word, slips of spelling and grammar included. They are kept
// exactly as they are: correcting one would break whatever looks for it.
// What the windows show of them is corrected in one table (ShownEnglish in
// core/Translation.cpp), which keeps them as the keys.
// (The plug-in call failures "<call>: exeption in \"_<entry>\"" are built in
// place from their parts and stay there.)

// Local POP3 server replies.
inline constexpr char kGreetingReady[] = " are ready "; // "+OK Quorvel <version> are ready <stamp>"
inline constexpr char kUserNotSet[] = "-ERR User login not setted\r\n";

// RBL log lines and header lines.
inline constexpr char kZoneServed[] = " are support ";
inline constexpr char kAskOffline[] = " offline occured";
inline constexpr char kProcessingOffline[] = "Messages process: OFFLINE OCCURED!";
inline constexpr char kNoDnsResponse[] = "all DNS servers are no responce";

// Statistics window and file.
inline constexpr char kMessagesFiltered[] = "Messages filetered:";

// Plug-in manager log.
inline constexpr char kNoPluginDirectory[] = "ScanDirectory: fail: directory does not exists";
inline constexpr char kCommandFailed[] = "Exeption while executing command";
inline constexpr char kMenuFunctionFailed[] = "Exeption in menu function";

// Message box captions of the sectioned data files.
inline constexpr char kIniOpenFailed[] = "Exeption in TMyBigIni::TMyBigIni";
inline constexpr char kIniUpdateFailed[] = "Exeption in TMyBigIni::UpdateFile";
inline constexpr char kIniNotInteger[] = "Exeption in TMyBigIni::ReadInteger";
inline constexpr char kIniNotBoolean[] = "Exeption in TMyBigIni::ReadBool";
