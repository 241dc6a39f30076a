#pragma once

#include "support/Bytes.h"

#include <string>

// The SHA-256 digest of the bytes as 64 lower-case hex digits.
std::string Sha256Hex(const Bytes& data);
