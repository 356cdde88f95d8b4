// These tests start peers (python3, curl, dbus-daemon, vocalith) through QProcess from a
// process that already runs Qt's threads; each child only execs, so ThreadSanitizer need not
// stop it after the fork.
extern "C" const char* __tsan_default_options()
{
    return "die_after_fork=0";
}
