#pragma once

namespace vocalith {

// Sends the system log's lines to the systemd journal (`journalctl -t vocalith`) from now on,
// unless there is no journal socket or VOCALITH_LOG=stderr keeps them on standard error. Each
// executable calls it first thing.
void installJournalLogSink();

}  // namespace vocalith
