#include "cmd/root.h"

int main() { kivo::cmd::Execute(); }
