// Runs a test of this same executable in a second process, for behaviour between processes
// (the second running copy of the program). The child sees KOVRA_CHILD_ROLE set to its role.
#pragma once

#include <string>
#include <sys/types.h>

namespace kovra_test {

// The role this process was started with, or empty for a normal run.
std::string ChildRole();

// Starts this executable running only `testName` with the role set; its standard output is
// read through the returned pipe descriptor (`*readFd`). Returns the child's pid, or -1.
pid_t StartChild(const std::string& testName, const std::string& role, int* readFd);
// Reads from the child's output until `word` arrives or the child closes it.
bool WaitForWord(int readFd, const std::string& word);
// Waits for the child and returns its exit status (-1 when killed by a signal).
int WaitChild(pid_t pid);

}  // namespace kovra_test
