#pragma once
// What a run should have delivered, to compare with what a test server counted.

#include <QMap>
#include <QString>
#include <QStringList>

// Each address once: what a run that reached every one, none twice, delivered.
QMap<QString, int> Once(const QStringList& addresses);
