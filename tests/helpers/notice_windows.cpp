// Test helper: shows the failure notice and prints what MessageBox returned.

#include <string>

#include "platform/process.h"
#include "updater/msgbox.h"

int main() {
  int result = MessageBoxPlain("Vostrel Updater",
                               "The update could not be installed.\n"
                               "Close the running program and start the updater again.");
  platform::WriteStderr("MessageBox returned " + std::to_string(result) + "\n");
  return 0;
}
