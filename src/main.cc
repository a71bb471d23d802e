/*
 * Passes the command line to orvex::cmd::Execute and uses its result as the exit status.
 */
#include "cmd/root.h"

int main(int argc, char** argv) { return orvex::cmd::Execute(argc, argv); }
