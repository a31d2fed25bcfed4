// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window's "Mark as spam" and "Mark as not spam": the selected
// messages train the learning filter, and those in the Inbox that no mail
// client has retrieved carry the new verdict.
class Runtime;
class TFormMain;

void BindLearningCommands(Runtime &runtime, TFormMain &window);
