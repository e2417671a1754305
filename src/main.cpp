// The program's entry point: hands the command line to the driver.
#include "driver.h"

int main(int argc, char** argv) { return runProgram(argc, argv); }
