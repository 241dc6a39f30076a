// Floors of one system call per sector, which dd cannot give:
//   sector_floor read IMAGE FIRST STRIDE COUNT
//     reads COUNT physical sectors of 512 bytes, one pread call each, from FIRST on in
//     steps of STRIDE sectors (dd reads only consecutive sectors);
//   sector_floor write IMAGE FIRST COUNT
//     writes COUNT consecutive sectors from FIRST on onto themselves, one pwrite call
//     each (dd bs=512 makes two calls per sector, a read and a write), reading them in
//     1 MiB calls first, then syncs the file, as the program flushes the device.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr unsigned long long kSector = 512;
constexpr unsigned long long kChunkSectors = 2048;

int Read(int file, unsigned long long first, unsigned long long stride, unsigned long long count) {
    unsigned char buffer[kSector];
    for (unsigned long long i = 0; i < count; i++) {
        const off_t offset = off_t((first + i * stride) * kSector);
        if (pread(file, buffer, sizeof buffer, offset) != ssize_t(sizeof buffer)) {
            std::fprintf(stderr, "reading sector %llu failed\n", first + i * stride);
            return 1;
        }
    }
    return 0;
}

int Write(int file, unsigned long long first, unsigned long long count) {
    std::vector<unsigned char> chunk(kChunkSectors * kSector);
    for (unsigned long long done = 0; done < count;) {
        const unsigned long long sectors =
            count - done < kChunkSectors ? count - done : kChunkSectors;
        const off_t offset = off_t((first + done) * kSector);
        if (pread(file, chunk.data(), sectors * kSector, offset) != ssize_t(sectors * kSector)) {
            std::fprintf(stderr, "reading from sector %llu failed\n", first + done);
            return 1;
        }
        for (unsigned long long k = 0; k < sectors; k++) {
            if (pwrite(file, &chunk[k * kSector], kSector, offset + off_t(k * kSector)) !=
                ssize_t(kSector)) {
                std::fprintf(stderr, "writing sector %llu failed\n", first + done + k);
                return 1;
            }
        }
        done += sectors;
    }
    return fsync(file) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const bool read = argc == 6 && std::strcmp(argv[1], "read") == 0;
    const bool write = argc == 5 && std::strcmp(argv[1], "write") == 0;
    if (!read && !write) {
        std::fprintf(stderr, "usage: sector_floor read IMAGE FIRST STRIDE COUNT\n"
                             "       sector_floor write IMAGE FIRST COUNT\n");
        return 2;
    }
    const int file = open(argv[2], read ? O_RDONLY : O_RDWR);
    if (file < 0) {
        std::perror(argv[2]);
        return 1;
    }
    const unsigned long long first = std::strtoull(argv[3], nullptr, 0);
    const int status = read ? Read(file, first, std::strtoull(argv[4], nullptr, 0),
                                   std::strtoull(argv[5], nullptr, 0))
                            : Write(file, first, std::strtoull(argv[4], nullptr, 0));
    close(file);
    return status;
}
