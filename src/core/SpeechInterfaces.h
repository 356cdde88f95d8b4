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
    // Called at the key press: what the request will need (a connection) is made ready while
    // the person speaks. Never blocks.
    virtual void prepare() {}
    // When the last request was handed to the network, in monotonic nanoseconds; 0 if never.
    virtual qint64 requestSentTime() const { return 0; }
};

class StreamingTranscribing {
public:
    virtual ~StreamingTranscribing() = default;
    virtual AsyncStream<StreamingTranscriptEvent>::Pointer
    transcribeStream(AsyncStream<QByteArray>::Pointer audioChunks) = 0;
    virtual QCoro::Task<Result<QString>> finalize() = 0;
    // When the last stream was told it is over (CloseStream sent), in monotonic nanoseconds;
    // 0 if never.
    virtual qint64 streamClosedTime() const { return 0; }
    // Ends the current stream without a transcript and lets go of its connection; called on the
    // thread that started the stream, it is done when this returns.
    virtual void cancelStream() {}
};

class TextEditing {
public:
    virtual ~TextEditing() = default;
    virtual QCoro::Task<Result<QString>> edit(QString selectedText, QString instructions) = 0;
};

}  // namespace vocalith
