// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Connects the main window to the runtime: status bar, activation by a second
// copy, the local server's state and the mail client help.
class Runtime;
class TFormMain;

void BindMainWindow(Runtime &runtime, TFormMain &window);
