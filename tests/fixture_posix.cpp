#include "tests/fixture.h"

bool UnderWine() { return false; }
