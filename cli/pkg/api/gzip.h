// A reader that decompresses a gzip stream (one or more members) from another reader.
#pragma once

#include <memory>

#include "lib/io/io.h"

namespace kivo::api {

std::unique_ptr<io::Reader> NewGzipReader(std::unique_ptr<io::Reader> source);

}  // namespace kivo::api
