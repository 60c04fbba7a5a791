/*
 * Lets one test body play both sides of a two-process test: the parent spawns its own executable
 * filtered to that test, and the child branches on the role in its environment. The parent can
 * block on the piped output until an agreed word arrives, then collect the exit status. The caller
 * holds the pid and descriptor between these calls.
 */
#include "Support/ChildProcess.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kovra_test {

std::string ChildRole() {
    const char* role = getenv("KOVRA_CHILD_ROLE");
    return role ? role : "";
}

pid_t StartChild(const std::string& testName, const std::string& role, int* readFd) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return -1;
    self[n] = 0;
    std::string filter = "--gtest_filter=" + testName;
    std::string roleVar = "KOVRA_CHILD_ROLE=" + role;
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (strncmp(*e, "KOVRA_CHILD_ROLE=", 17) != 0) env.push_back(*e);
    env.push_back(roleVar.data());
    env.push_back(nullptr);
    char* argv[] = {self, filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = -1;
    if (posix_spawn(&pid, self, &actions, nullptr, argv, env.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this write end, its reads would never see end of file.
    close(fds[1]);
    *readFd = fds[0];
    return pid;
}

bool WaitForWord(int readFd, const std::string& word) {
    std::string seen;
    char buffer[256];
    for (;;) {
        ssize_t n = read(readFd, buffer, sizeof(buffer));
        if (n <= 0) return false;
        // Accumulated because a word may arrive split across reads, "rea" then "dy".
        seen.append(buffer, static_cast<size_t>(n));
        if (seen.find(word) != std::string::npos) return true;
    }
}

int WaitChild(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kovra_test
