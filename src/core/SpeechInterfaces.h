#pragma once

#include "core/AsyncStream.h"
#include "core/Result.h"
#include "core/StreamingTranscriptEvent.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

namespace vocalith {

class Transcribing {
public:
    virtual ~Transcribing() = default;
    virtual QCoro::Task<Result<QString>> transcribe(QString audioPath) = 0;
};

class StreamingTranscribing {
public:
    virtual ~StreamingTranscribing() = default;
    virtual AsyncStream<StreamingTranscriptEvent>::Pointer
    transcribeStream(AsyncStream<QByteArray>::Pointer audioChunks) = 0;
    virtual QCoro::Task<Result<QString>> finalize() = 0;
};

class TextEditing {
public:
    virtual ~TextEditing() = default;
    virtual QCoro::Task<Result<QString>> edit(QString selectedText, QString instructions) = 0;
};

}  // namespace vocalith
