#pragma once
// The update run and the operations it is made of.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

// Installs the update: picks the archive, unpacks it, purges, moves the tree
// over the installation folder and cleans up. Ends the process with a fatal
// log line when the update cannot be installed. After each step, done is
// told its name ("unpack", "purge", "move", "cleanup"): the benchmark times
// the steps of the run itself.
using StepDone = std::function<void(std::string_view step)>;
void Updater(const StepDone& done = [](std::string_view) {});

// Whether path exists (a file or a folder; links are followed).
bool Exist(const std::string& path);

// Moves every file of the tree src to the same relative path under dst,
// replacing what is there and creating missing folders; folders of src stay
// behind. Entries are visited in name order; the first failure stops the walk
// and is returned. Nothing is written through a link out of dst: a folder
// of dst that resolves outside it fails the move, naming that folder, and so
// does a name that resolves to another stored name (an 8.3 alias).
[[nodiscard]] Status Mv(const std::string& src, const std::string& dst);
// The same, and adds to emptied each folder of src's tree once the move has
// emptied it, those below a folder before it: whoever removes them next
// need not list any.
[[nodiscard]] Status Mv(const std::string& src, const std::string& dst,
                        std::vector<std::string>& emptied);

// Removes each file or empty folder whose path matches pattern; failures are
// ignored.
void removeAll(const std::string& pattern);
