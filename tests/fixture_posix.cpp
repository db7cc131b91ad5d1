/*
 * Builds here have no Wine and no 8.3 short names, so both queries give their negative answers.
 */
#include "tests/fixture.h"

bool UnderWine() { return false; }

std::string ShortName(const std::string&) { return ""; }
