#pragma once
// Log lines on standard error: "YYYY/MM/DD HH:MM:SS message", local time.

#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>

// Writes one line whose message is parts joined by single spaces.
void Log(std::initializer_list<std::string_view> parts);

// Writes the line, then ends the process with exit status 1 at once.
[[noreturn]] void Fatal(std::initializer_list<std::string_view> parts);

// The line for message at time t, line feed included.
std::string LogLine(const std::tm& t, std::string_view message);
