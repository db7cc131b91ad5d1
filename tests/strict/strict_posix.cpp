// The native build runs on the system as it is: nothing to emulate.

#include "tests/strict/strict.h"

namespace strict {

bool Active() { return false; }
void Hold(const std::string&) {}
void Release(const std::string&) {}
void MarkPlaceholder(const std::string&) {}
bool SetAttributes(const std::string&, unsigned) { return false; }
unsigned Attributes(const std::string&) { return 0; }
void StderrToConsole() {}
std::string TakeConsoleText() { return {}; }
void FailCaseMapping(bool) {}

}  // namespace strict
