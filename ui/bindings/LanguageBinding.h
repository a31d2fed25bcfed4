// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The language files in the main window: the translator, and Help, Language
// with "Internal (English)" and one item per file found at start.
class Runtime;
class TFormMain;
class TLangChanger;

// The translator belongs to the window (one per window).
TLangChanger &BindLanguage(Runtime &runtime, TFormMain &window);
