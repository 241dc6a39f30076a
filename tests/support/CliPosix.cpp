/*
 * Runs the program as a child process and collects what it prints. RunCli forks; the child puts
 * its output on two pipes and enters ExecCli, which does not return, while the parent drains both
 * pipes and only then collects the exit status. PipeWriterOnce stands apart from this and uses a
 * thread of its own.
 */
#include "support/CliPosix.h"
#include "support/Cli.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

void ExecCli(const std::vector<std::string>& args, const std::string& cwd) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
        // Unlike exit, _exit leaves alone the exit handlers and unflushed stdio buffers that fork
        // copied from the test program.
        _exit(127);
    }
    std::vector<char*> argv;
    static char program[] = VUV_BINARY;
    argv.push_back(program);
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    execv(program, argv.data());
    _exit(127);
}

CliResult RunCli(const std::vector<std::string>& args, const std::string& cwd) {
    CliResult result;
    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0) {
        return result;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        // Descriptors 1 and 2 now refer to the pipes, so the original four are no longer needed.
        close(out[0]);
        close(out[1]);
        close(err[0]);
        close(err[1]);
        const int devNull = open("/dev/null", O_RDONLY);
        if (devNull >= 0) {
            dup2(devNull, 0);
        }
        ExecCli(args, cwd);
    }
    // While the parent held a write end open, its reads would never see the end of the output.
    close(out[1]);
    close(err[1]);
    // Read both pipes until both are closed, so neither can fill up and block the child.
    struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buffer[65536];
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    (i == 0 ? result.output : result.errors).append(buffer, size_t(n));
                } else if (n == 0 || errno != EINTR) {
                    close(fds[i].fd);
                    // poll skips entries with a negative descriptor, so the other pipe can still
                    // be awaited.
                    fds[i].fd = -1;
                    open--;
                }
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal has no exit status and gives -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

PipeWriterOnce::PipeWriterOnce(const std::string& path)
    : fThread([path] {
          std::this_thread::sleep_for(std::chrono::seconds(2));
          // Succeeds only while a reader has it open.
          const int file = open(path.c_str(), O_WRONLY | O_NONBLOCK);
          if (file >= 0) {
              close(file);
          }
      }) {}
