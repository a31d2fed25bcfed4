// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The "&Account" commands of the main window: new, delete, change index and
// settings, each through its dialog, then the account list's operation, the
// tree and the saved settings.
class Runtime;
class TFormMain;

void BindAccountCommands(Runtime &runtime, TFormMain &window);
