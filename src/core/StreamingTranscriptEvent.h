/*
 * A piece of streamed transcript text marked as partial or final, built through two factories and
 * compared by both kind and text.
 */
#pragma once

#include <QString>

namespace vocalith {

struct StreamingTranscriptEvent {
    enum class Kind { partial, final_ };
    Kind kind = Kind::partial;
    QString text;

    static StreamingTranscriptEvent partial(QString text) { return {Kind::partial, std::move(text)}; }
    static StreamingTranscriptEvent final_(QString text) { return {Kind::final_, std::move(text)}; }
    friend bool operator==(const StreamingTranscriptEvent&, const StreamingTranscriptEvent&) = default;
};

}  // namespace vocalith
