#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace vocalith {

// A log of whole records in a file readable by its owner only (0600, folders 0700 when made
// here; an older, wider file is narrowed). The file is kept under a size bound: when a record
// would take it past `maxBytes`, the oldest records go, whole, until the newest fill at most
// half the bound, so rotation is rare and what remains reads as before, byte for byte.
// Records are found by `boundary`: a record starts at the beginning of the file and
// `boundaryOffset` bytes into every occurrence of `boundary`.
class OwnerOnlyLogFile {
public:
    OwnerOnlyLogFile(QString path, qint64 maxBytes, QByteArray boundary, qsizetype boundaryOffset);

    // Appends `record`; on failure the reason, and the file as it was (a new file appears
    // whole or not at all).
    std::optional<QString> append(const QByteArray& record) const;

    const QString& path() const { return m_path; }
    qint64 maxBytes() const { return m_maxBytes; }

private:
    // The newest whole records of `bytes` that fit in `budget` bytes.
    QByteArray newestRecords(const QByteArray& bytes, qint64 budget) const;
    std::optional<QString> replaceWith(const QByteArray& bytes) const;

    QString m_path;
    qint64 m_maxBytes;
    QByteArray m_boundary;
    qsizetype m_boundaryOffset;
};

}  // namespace vocalith
