# The checked build: every library, test and benchmark compiled with AddressSanitizer
# and UndefinedBehaviorSanitizer, so that a memory fault or undefined behaviour stops
# the program with a report instead of passing unnoticed. With QUORVEL_FUZZ the same
# build also holds the fuzz targets in fuzz/ (clang's libFuzzer): the libraries then
# carry libFuzzer's coverage instrumentation as well, which costs the tests little,
# so that one extra build serves both.
option(QUORVEL_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(QUORVEL_FUZZ "Build the fuzz targets in fuzz/ (needs clang; implies QUORVEL_SANITIZE)" OFF)

if(QUORVEL_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "QUORVEL_FUZZ needs clang (libFuzzer): configure with -DCMAKE_CXX_COMPILER=clang++-14")
    endif()
endif()

if(QUORVEL_SANITIZE OR QUORVEL_FUZZ)
    # Every report ends the program with a failure, so that a test or a fuzz run that
    # hits one fails. -O1 keeps the instrumented tests and fuzz targets fast while the
    # stacks stay readable.
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -O1)
    add_link_options(-fsanitize=address,undefined)
    if(QUORVEL_FUZZ)
        add_compile_options(-fsanitize=fuzzer-no-link)
    endif()
    add_library(quorvel_sanitizer_defaults OBJECT ${CMAKE_CURRENT_LIST_DIR}/sanitizer_defaults.cpp)
    link_libraries($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:quorvel_sanitizer_defaults>)
endif()
