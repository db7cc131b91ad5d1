#pragma once
// The tar archive inside a gzip stream, read in stream order.

#include "archive/extract.h"
#include "archive/source.h"
#include "base/result.h"

namespace archive {

// Unpacks the tar archive in source by the rules of ex, up to its end marker
// or the end of the data at a header boundary.
[[nodiscard]] Status UnpackTar(Source& source, Extractor& ex);

}  // namespace archive
