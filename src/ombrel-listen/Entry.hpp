#pragma once

namespace ombrel {

// Makes standard output line-buffered and ignores the broken-pipe signal.
void setUpProcess();

// The process's entry: sets up standard output and signals, runs the command the arguments name and
// returns the exit status (2 after the usage line, 0 after a command that returned).
int runListener(int argc, char **argv);

} // namespace ombrel
