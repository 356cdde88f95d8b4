#pragma once

#include <QString>

namespace vocalith {

// Leading and trailing white space and line breaks removed; keys, transcripts and
// identifiers are tested for emptiness this way.
inline QString trimmed(const QString& text)
{
    return text.trimmed();
}

inline bool isBlank(const QString& text)
{
    return text.trimmed().isEmpty();
}

// Length in characters (Unicode scalars), as the log lines report it.
inline qsizetype characterCount(const QString& text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
        }
        ++count;
    }
    return count;
}

}  // namespace vocalith
