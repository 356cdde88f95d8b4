// The code under test may start a browser through QProcess from a process that already runs
// Qt's threads; that child only execs, so ThreadSanitizer need not stop it after the fork.
extern "C" const char* __tsan_default_options()
{
    return "die_after_fork=0";
}
