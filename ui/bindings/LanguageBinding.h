// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The language files in the main window: the translator, and Help, Language
// with "Internal (English)" and one item per file found at start.
class Runtime;
class TFormMain;

void BindLanguage(Runtime &runtime, TFormMain &window);
