#include "desktop/filecheck.h"

#include "text/files.h"

#include <limits>
#include <stdexcept>

bool FileExists(const QString& path)
{
    return !FirstPlainFileMatch(path).isEmpty();
}

void Increment(qint32& counter)
{
    if (counter == std::numeric_limits<qint32>::max())
        throw std::overflow_error("Überlauf");
    ++counter;
}
