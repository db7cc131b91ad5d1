/*
 * Writes log lines to standard error, each stamped with the local time. Log joins its parts with
 * single spaces and writes them, and Fatal does the same and then ends the process with status 1.
 */
#include "platform/log.h"

#include <cstdio>

#include "platform/process.h"

namespace {

// Parts are joined with one space and nothing at the ends: {"open", "x"} gives "open x", and an
// empty list gives "".
std::string Message(std::initializer_list<std::string_view> parts) {
  std::string message;
  bool first = true;
  for (std::string_view part : parts) {
    if (!first) message += ' ';
    message += part;
    first = false;
  }
  return message;
}

void Write(std::string_view message) {
  platform::WriteStderr(LogLine(platform::LocalTime(), message));
}

}  // namespace

std::string LogLine(const std::tm& t, std::string_view message) {
  char stamp[80];  // room for any int values, which the compiler cannot rule out
  // tm_year counts from 1900 and tm_mon from 0, hence the offsets; a tm_mon of 0 prints as 01.
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  std::string line{stamp};
  line.append(message).append("\n");
  return line;
}

void Log(std::initializer_list<std::string_view> parts) { Write(Message(parts)); }

void Fatal(std::initializer_list<std::string_view> parts) {
  Write(Message(parts));
  platform::Exit(1);
}
