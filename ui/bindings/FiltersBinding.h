// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window's "Selective download &filters" command and toolbar button:
// the filter editor on a copy of the running filters, published at Close;
// "&Get currently selected message" reads the header of the grid's selected
// message.
class Runtime;
class TFormMain;

void BindFilterEditor(Runtime &runtime, TFormMain &window);
