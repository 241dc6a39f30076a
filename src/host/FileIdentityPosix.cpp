/*
 * Tells devices from other files by stat, which follows links.
 */
#include "host/FileIdentity.h"

#include <sys/stat.h>

bool NamesDevice(const char* path) {
    struct stat status;
    return stat(path, &status) == 0 && (S_ISBLK(status.st_mode) || S_ISCHR(status.st_mode));
}
