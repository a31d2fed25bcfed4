// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The language files in the main window: the translator, and Help, Language
// with "Internal (English)" and one item per file found at start.
class Runtime;
class TFormMain;
class TLangChanger;

// The translator belongs to the window: made here once, and found again by
// WindowTranslator (null before).
void BindLanguage(Runtime &runtime, TFormMain &window);
TLangChanger *WindowTranslator(TFormMain &window);
