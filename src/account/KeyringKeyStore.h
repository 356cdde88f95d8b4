#pragma once

#include "core/DesktopInterfaces.h"
#include "core/Result.h"
#include "core/TranscriptionProvider.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>

namespace vocalith {

enum class KeyringError { unavailable, invalidKey, failed, timedOut };
template <> struct ErrorDomainOf<KeyringError> {
    static constexpr const char* name = "KeyringError";
    static constexpr ErrorCategory category = ErrorCategory::account;
};

// The person's own API keys in the desktop's Secret Service (GNOME Keyring, KeePassXC, KWallet's
// Secret Service), through QtKeychain and never in a file of ours. Without a Secret Service
// nothing is stored: there is no fallback to a plain file.
//
// The keyring is reached on a thread of its own with a GLib main loop (libsecret answers
// there), so the callers' threads need none; `read` and `write` wait for it there without
// blocking the caller's event loop, the `...Now` forms block the calling thread (commands).
class KeyringKeyStore {
public:
    static constexpr std::chrono::seconds timeout{60};  // an unlock prompt may take a while

    // Whether a Secret Service is running, or (with `orStartable`) can be started by the
    // session bus; `reason` says what to do when not.
    static Availability availability(bool orStartable = true);

    // A key as typed or pasted, with the surrounding white space removed; refused when empty or
    // when it holds white space, line breaks or control characters inside.
    static Result<QString> checkKey(const QString& key);
    // What may be shown of a key: its last four characters ("…abcd"); "" for none.
    static QString masked(const QString& key);

    // The stored key, "" when none is.
    static QCoro::Task<Result<QString>> read(TranscriptionProvider provider);
    // Checks the key, then stores it in place of the one before; on failure the one before
    // stays as it was.
    static QCoro::Task<Result<void>> write(TranscriptionProvider provider, QString key);
    static QCoro::Task<Result<void>> remove(TranscriptionProvider provider);

    static Result<QString> readNow(TranscriptionProvider provider);
    static Result<void> writeNow(TranscriptionProvider provider, const QString& key);
    static Result<void> removeNow(TranscriptionProvider provider);

    static Error unavailableError();
};

}  // namespace vocalith
