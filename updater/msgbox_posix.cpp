// No windowing system to rely on here: the notice goes to standard error.

#include "platform/process.h"
#include "updater/msgbox.h"

int MessageBox(std::uintptr_t, const std::string& text, const std::string& caption, unsigned) {
  platform::WriteStderr(caption + "\n" + text + "\n");
  return 1;
}

int MessageBoxPlain(const std::string& caption, const std::string& text) {
  return MessageBox(0, text, caption, 0);
}
