/*
 * Picks the environment's folder or the home fallback and normalises either, so "/data//state/"
 * comes back as "/data/state".
 */
#include "core/XdgBaseDirectory.h"

#include <QDir>

namespace vocalith {

QString xdgBaseDirectory(const char* variable, const char* homeFallback)
{
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value)) {
        return QDir::cleanPath(value);
    }
    return QDir::cleanPath(QDir::homePath() + u'/' + QLatin1String(homeFallback));
}

}  // namespace vocalith
