// The heap calls of the code linked into the stream tests (the module's own
// objects included) pass through here: a test can count them and make one
// fail. Only calls between Watch() and Stop() are counted or failed.
#pragma once

namespace heapwatch {

struct Counts {
    int mallocs = 0;  // allocations that succeeded
    int failed = 0;   // allocations made to fail
    int frees = 0;    // frees of a non-null block
};

// Starts counting; failAt = n makes the n-th allocation from now fail (0 = none).
void Watch(int failAt = 0);
Counts Stop();

}  // namespace heapwatch
