// Compiled only by the layering test, which expects the include to fail: a
// layer sees no header of the layers above it.
#include UPWARD_HEADER
