// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window's Help commands: About, Send comments to author, the web
// page and the news window.
class Runtime;
class TFormMain;

void BindHelpCommands(Runtime &runtime, TFormMain &window);
