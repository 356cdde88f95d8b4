/*
 * An abstract sink for outcomes: a transcript or an error description, each stored with its
 * duration in milliseconds.
 */
#pragma once

#include <QString>

namespace vocalith {

class TranscriptionLogPersisting {
public:
    virtual ~TranscriptionLogPersisting() = default;
    virtual void persistSuccess(const QString& transcript, double durationMs) = 0;
    virtual void persistFailure(const QString& errorDescription, double durationMs) = 0;
};

}  // namespace vocalith
