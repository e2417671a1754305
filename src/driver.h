// The program driver: the command line and the cycle over configuration
// sections. The top layer: nothing includes it but main().
#pragma once

#include <cstddef>

// Longest configuration path taken from the command line.
constexpr size_t kPathLength = 100;

// Runs the whole program with the given command line and returns its exit
// status: 0 after "ALL DONE"; 1 after a usage error, and after a fatal
// error, which it records (ERROR.txt, standard error) before it returns.
int runProgram(int argc, char** argv);
