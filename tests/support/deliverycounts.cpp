#include "deliverycounts.h"

QMap<QString, int> Once(const QStringList& addresses)
{
    QMap<QString, int> once;
    for (const QString& address : addresses)
        once[address] = 1;
    return once;
}
