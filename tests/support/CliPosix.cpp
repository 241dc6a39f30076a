#include "support/Cli.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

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
        close(out[0]);
        close(out[1]);
        close(err[0]);
        close(err[1]);
        const int devNull = open("/dev/null", O_RDONLY);
        if (devNull >= 0) {
            dup2(devNull, 0);
        }
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
            _exit(127);
        }
        std::vector<char*> argv;
        static char program[] = VUV_BINARY;
        argv.push_back(program);
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(program, argv.data());
        _exit(127);
    }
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
                    fds[i].fd = -1;
                    open--;
                }
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string Banner() {
    return "Velzo Tool V0.45\n"
           "vuverorov: partitions and ATR images on Velzo IDE disks, free software under the "
           "GPL\n";
}

std::string UsageText() {
    static const char* const kLines[] = {
        "\nusage: vuverorov --list | device options,files...",
        "currently supported options are:",
        "  --list     list all available harddrives",
        "  -l         list partition table",
        "  -L         list image slots",
        "  -i number  select image slot <number>",
        "  -p number  select partition <number>",
        "Options for image/partition access:",
        "  -b         backup image/partition to ATR file",
        "             (this is the default)",
        "  -B         backup all images/partitions to files",
        "  -w         write ATR file to image/partition",
        "  -s number  only write first <number> sectors of partition to file",
        "             (default is 0/all sectors)",
        "  -f         force writing of non standard image to image slot",
        "  -e num[-num] clear image information of given slots",
        "  @file      read parameters from file (one option/filename per line)",
        "  file...    ATR file(s) to read/write",
        "Velzo Image Manager options:",
        "  -I         enable image manager support (implied by other -I opts)",
        "  -Ib        enable basic for images",
        "  -IB        disable basic for images (default)",
        "  -Ic num    set category (1..20)",
        "  -IC        list categories with name",
        "  -Ii        scan image slots and build new image manager table",
        "  -II        create empty image manager table",
        "  -IL        list image manager information",
        "  -Is[cCnNs] sort images by category number/name/slot number",
        "             upper-case selecs reverse sorting",
        "Moviewriter options:",
        "  -ma num    audio blocks per frame (default 3)",
        "  -mv num    video blocks per frame (default 27)",
        "  -m cylinder video-file audio-file",
        "             write video/audio files as movie",
        "  -mc cylinder video-file audio-file",
        "             write video/audio files as movie in compact flash mode",
        "             (512 bytes per sector)",
    };
    std::string text;
    for (const char* line : kLines) {
        text += line;
        text += "\n";
    }
    return text;
}
