#pragma once
// Whole-file writes of the small private files: through a temporary file that
// is renamed over the target only when every byte was written.
#include <QByteArray>
#include <QSaveFile>
#include <QString>

namespace mivu_small_file {

inline bool writeWhole(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace mivu_small_file
