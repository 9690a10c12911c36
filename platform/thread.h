#pragma once
// Names the calling thread for debuggers, top and the tests (at most 15 characters).
void ThreadNameSet(const char* name);
