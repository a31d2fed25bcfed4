// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application's tool-tip delay: how long the pointer rests before a hint
// shows. Set through the style, the one place Qt widgets ask.

// Does nothing without windows.
void SetApplicationHintDelay(int ms);
