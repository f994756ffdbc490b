// For sanitizer builds of tests that read accessibility trees: the accessibility library leaks
// what it allocates while waiting for a reply (the pending call of a request that timed out,
// strings of signals handled meanwhile). Those are its own; the full stacks that tell them apart
// need the slow unwinder (glib and libdbus keep no frame pointers). Leaks of ours stay reported.
// Include once per test program.
#pragma once

extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:dbind_send_and_allow_reentry\n"; }
