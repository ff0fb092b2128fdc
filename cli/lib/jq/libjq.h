// The C interface of libjq. Its headers do not declare C linkage themselves, and jv.h
// defines a static helper that not every file uses.
#pragma once

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
extern "C" {
#include <jq.h>
#include <jv.h>
}
#pragma GCC diagnostic pop
