#pragma once
// The modal notice shown when an update cannot be installed.

#include <cstdint>
#include <string>

// Shows a message box and returns the number of the button pressed (0 or
// less when none could be shown). owner is a window handle (0 for none);
// style is the system's message-box style word (0: a single OK button).
int MessageBox(std::uintptr_t owner, const std::string& text, const std::string& caption,
               unsigned style);

// The notice with caption and text, a single OK button and no owner.
int MessageBoxPlain(const std::string& caption, const std::string& text);
