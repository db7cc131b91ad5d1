#pragma once
// A Windows command line and the argument list it stands for.

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Splits a command line into arguments: spaces and tabs separate them outside
// a quoted part; 2n backslashes and a double quote give n backslashes and open
// or close a quoted part, 2n+1 give n backslashes and a literal quote; other
// backslashes are literal; inside a quoted part, "" gives one quote and closes
// it. A line of only spaces and tabs gives no argument.
std::vector<std::string> SplitCommandLine(std::string_view line);

// Writes args so that SplitCommandLine gives them back unchanged.
std::string QuoteCommandLine(const std::vector<std::string>& args);

}  // namespace platform
