// Counts the test binary's heap allocations (operator new is replaced in
// alloc_counter.cpp), so a test can show a path allocates nothing.
#pragma once

long allocationCount();
