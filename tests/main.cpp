// The one program of every test class; see support/testmain.h.

#include "testmain.h"

int main(int argc, char* argv[])
{
    return RunRegisteredTest(argc, argv);
}
