// Carrier of the tests' shared precompiled header.
#include "tests/support/TestPch.h"
