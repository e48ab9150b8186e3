#include "testmain.h"

#include <QApplication>
#include <QFileInfo>
#include <QMap>

#include <cstdio>

namespace {

struct TestClass
{
    TestApplication application;
    std::function<int(int, char**)> run;
};

// Filled by the test files' static initialisers, before main.
QMap<QString, TestClass>& Registry()
{
    static QMap<QString, TestClass> registry;
    return registry;
}

void PrintNames(FILE* to)
{
    for (const QString& name : Registry().keys())
        std::fprintf(to, "%s\n", qPrintable(name));
}

int RunWithApplication(const TestClass& test, int argc, char** argv)
{
    switch (test.application) {
    case TestApplication::None:
        return test.run(argc, argv);
    case TestApplication::Core: {
        QCoreApplication app(argc, argv);
        app.setAttribute(Qt::AA_Use96Dpi, true);
        return test.run(argc, argv);
    }
    case TestApplication::Widgets: {
        QApplication app(argc, argv);
        app.setAttribute(Qt::AA_Use96Dpi, true);
        return test.run(argc, argv);
    }
    }
    return 1;
}

} // namespace

bool RegisterTestClass(const char* sourceFile, TestApplication application,
                       std::function<int(int argc, char** argv)> run)
{
    Registry().insert(QFileInfo(QString::fromLocal8Bit(sourceFile)).completeBaseName(),
                      {application, std::move(run)});
    return true;
}

int RunRegisteredTest(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <test> [Qt Test options]; the tests:\n", argv[0]);
        PrintNames(stderr);
        return 2;
    }
    const auto found = Registry().constFind(QString::fromLocal8Bit(argv[1]));
    if (found == Registry().constEnd()) {
        std::fprintf(stderr, "%s: no test named %s; the tests:\n", argv[0], argv[1]);
        PrintNames(stderr);
        return 2;
    }
    // Qt Test reads its options from argv[1] on: the test's name is not one of them.
    for (int i = 1; i + 1 < argc; ++i)
        argv[i] = argv[i + 1];
    return RunWithApplication(*found, argc - 1, argv);
}
