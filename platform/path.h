#pragma once
// Paths are UTF-8 strings. These helpers are portable: the style says which
// separators count, and defaults to the platform the program was built for.

#include <string>
#include <string_view>

namespace platform {

enum class PathStyle {
  posix,    // "/" separates; "\" is an ordinary character
  windows,  // "/" and "\" separate; "\" is written; "C:" and "\\host\share" are volumes
};

// The style of the platform this build runs on.
PathStyle NativeStyle();

// path in the form in which this system's file names compare: lower-cased
// where they ignore case (Windows), as it is where case counts (POSIX).
std::string PathKey(std::string_view path);

bool IsSeparator(char c, PathStyle style = NativeStyle());
char Separator(PathStyle style = NativeStyle());

// The shortest equivalent path: "." elements dropped, ".." elements resolved
// against the element before them (and dropped right after a root), repeated
// separators merged, platform separators written. Leading ".." of a relative
// path stay. The empty path cleans to ".".
std::string Clean(std::string_view path, PathStyle style = NativeStyle());

// a and b with one separator between them, cleaned. A "/" or "\" at the
// start of b does not make it absolute: the result stays under a.
std::string Join(std::string_view a, std::string_view b, PathStyle style = NativeStyle());

// The last element ("" for a path ending in a separator).
std::string_view Base(std::string_view path, PathStyle style = NativeStyle());

// Everything before the last element, cleaned ("." when there is none).
std::string Dir(std::string_view path, PathStyle style = NativeStyle());

// Whether path does not lie relative to the working directory: it starts
// with a separator or, in the Windows style, a drive ("C:", with or without
// a separator after it).
bool IsAbsolute(std::string_view path, PathStyle style = NativeStyle());

// Every "/" turned into the platform separator.
std::string FromSlash(std::string_view path, PathStyle style = NativeStyle());

// Whether path, cleaned, is base itself or lies below it. Both must be
// cleaned paths of the same kind (both relative or both absolute).
bool IsWithin(std::string_view path, std::string_view base, PathStyle style = NativeStyle());

// Whether the system could take name (one element) for the short 8.3 alias
// of another file's name: on Windows a name in the 8.3 form with "~" in its
// base, as every short name the system makes has; on POSIX never.
bool MayBeShortName(std::string_view name, PathStyle style = NativeStyle());

}  // namespace platform
