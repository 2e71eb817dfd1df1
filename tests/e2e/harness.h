// Moved to the testing library; kept until no file includes it by this name.
#pragma once
#include "testing/harness.h"
