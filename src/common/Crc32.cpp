#include "common/Crc32.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

uint32_t Crc32(const void* data, size_t length, uint32_t crc) {
    // zlib takes lengths of its own type, which may be narrower than size_t.
    const Bytef* bytes = static_cast<const Bytef*>(data);
    uLong value = crc;
    while (length > 0) {
        const uInt piece = uInt(std::min<size_t>(length, UINT_MAX));
        value = crc32(value, bytes, piece);
        bytes += piece;
        length -= piece;
    }
    return uint32_t(value);
}
