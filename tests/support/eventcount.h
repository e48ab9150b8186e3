#pragma once
// What a test server's script wrote to its events file, one name a line, counted into
// the fields of the test's struct of events: each field by the name it stands for.

#include <QByteArrayView>
#include <QFile>
#include <QString>

#include <cstddef>
#include <utility>

template <typename Events, std::size_t N>
Events CountEvents(const QString& path, const std::pair<QByteArrayView, int Events::*> (&kinds)[N])
{
    Events counted;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return counted;
    for (const QByteArray& line : file.readAll().split('\n')) {
        for (const auto& [name, counter] : kinds) {
            if (line == name)
                ++(counted.*counter);
        }
    }
    return counted;
}
