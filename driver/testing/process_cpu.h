// The CPU time of processes, for the tests that check it is all counted: a live
// process's so far, its descendants, and what this process's reaped children spent.
#pragma once

#include <sys/types.h>

#include <vector>

namespace driver::testing {

// User and system seconds the process has spent so far (/proc/PID/stat).
double CpuSeconds(pid_t pid);

// The process's children, their children, and so on (/proc).
std::vector<pid_t> DescendantsOf(pid_t pid);

// User and system seconds of this process's children that have ended and been
// reaped, with what they counted of theirs (getrusage RUSAGE_CHILDREN).
double ReapedChildrenCpuSeconds();

}  // namespace driver::testing
