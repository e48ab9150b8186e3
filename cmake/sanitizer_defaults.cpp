// Linked into every program of the sanitizer build, so that a test, a fuzz target and
// the program started by hand or by a check script all report alike.
//
// AddressSanitizer and LeakSanitizer keep their defaults: the whole suite, the SMTP
// tests against the real local server and the window on the accessibility bus
// included, runs without a report from Qt or Python, so nothing is
// suppressed. LeakSanitizer needs no privilege (it works as an ordinary user without
// any capability). Qt's and libstdc++'s containers carry no overflow annotations that
// an uninstrumented Qt could contradict.

// Without a stack an undefined-behaviour report names only the line, not how it got there.
extern "C" const char* __ubsan_default_options()
{
    return "print_stacktrace=1";
}
