#pragma once
// What stands in for a symbolic link entry where the system makes no link for
// this user (Windows without the privilege or Developer Mode): a copy of the
// link's target, as tools that cannot make links do.

#include "archive/extract.h"
#include "base/result.h"

namespace archive {

// Copies link's target (a file, or a folder with everything in it) to
// link.path. true when copied; false when the copy may not stand in: the
// target is missing, lies outside ex's folder, holds link.path, or is or
// holds a link entry (so that copies are only ever of what the archive holds
// itself and never grow from one another). An error when copying fails.
[[nodiscard]] Result<bool> CopyInsteadOfLink(const Extractor& ex, const Link& link);

}  // namespace archive
