/*
 * Hands the command line to Execute; if that returns, the exit status is 0.
 */
#include "cmd/root.h"

int main(int argc, char** argv) { kivo::cmd::Execute(argc, argv); }
