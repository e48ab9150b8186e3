#pragma once
// Every tests/test_*.cpp is one Qt Test class, and all of them are linked into one
// program, quorvel_tests, so that a change to a library costs one link instead of one
// per test. ctest still runs each class as a test of its own, in its own process:
//
//   quorvel_tests test_smtpengine [Qt Test's options]
//
// A test file ends with one of the macros below instead of QTEST_MAIN and its kin,
// which registers the class under the file's name with the application object it
// needs (the same three kinds as Qt Test's).

#include <QtTest>

#include <functional>

enum class TestApplication {
    None,    // QTEST_APPLESS_MAIN
    Core,    // QTEST_GUILESS_MAIN
    Widgets, // QTEST_MAIN
};

// Registers a test class under the base name of sourceFile ("test_smtpengine").
bool RegisterTestClass(const char* sourceFile, TestApplication application,
                       std::function<int(int argc, char** argv)> run);

// Runs the test class that argv[1] names with the rest of the arguments.
int RunRegisteredTest(int argc, char** argv);

#define QUORVEL_TEST_WITH(TestObject, application)                                                           \
    namespace {                                                                                              \
    const bool registered##TestObject = RegisterTestClass(__FILE__, application, [](int argc, char** argv) { \
        TestObject test;                                                                                     \
        QTest::setMainSourcePath(__FILE__);                                                                  \
        return QTest::qExec(&test, argc, argv);                                                              \
    });                                                                                                      \
    }

#define QUORVEL_TEST_MAIN(TestObject) QUORVEL_TEST_WITH(TestObject, TestApplication::Widgets)
#define QUORVEL_TEST_GUILESS_MAIN(TestObject) QUORVEL_TEST_WITH(TestObject, TestApplication::Core)
#define QUORVEL_TEST_APPLESS_MAIN(TestObject) QUORVEL_TEST_WITH(TestObject, TestApplication::None)
