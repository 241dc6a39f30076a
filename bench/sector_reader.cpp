// Floor for scattered sector reads: reads COUNT physical sectors of 512 bytes, one pread
// call each, from FIRST on in steps of STRIDE sectors. dd reads only consecutive sectors.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: sector_reader IMAGE FIRST STRIDE COUNT\n");
        return 2;
    }
    const int file = open(argv[1], O_RDONLY);
    if (file < 0) {
        std::perror(argv[1]);
        return 1;
    }
    const unsigned long long first = std::strtoull(argv[2], nullptr, 0);
    const unsigned long long stride = std::strtoull(argv[3], nullptr, 0);
    const unsigned long long count = std::strtoull(argv[4], nullptr, 0);
    unsigned char buffer[512];
    for (unsigned long long i = 0; i < count; i++) {
        const off_t offset = off_t((first + i * stride) * sizeof buffer);
        if (pread(file, buffer, sizeof buffer, offset) != ssize_t(sizeof buffer)) {
            std::fprintf(stderr, "reading sector %llu failed\n", first + i * stride);
            return 1;
        }
    }
    close(file);
    return 0;
}
